#pragma once
// Ending the program by a signal the way closing the window ends it. Each
// child tool runs in a process group of its own, so Ctrl+C in a terminal,
// a logout's SIGHUP or a SIGTERM reaches only this program: left to their
// default action they would end it at once and leave a converting ffmpeg
// or a downloading yt-dlp running without it.

class QCoreApplication;

// From now on SIGINT, SIGTERM and SIGHUP make `app`'s event loop return, so
// that the program stops its jobs and their children on the way out.
void quit_on_termination_signals(QCoreApplication& app);
