#pragma once
// Which local files a choice names: the files of a file dialog, a drop or
// the command line, and the video files directly inside a folder given
// there, each once and by its absolute path; and how the window names a
// choice of several.

#include <QString>
#include <QStringList>
#include <string>

// The video files directly inside `folder` (by the MIME type that Qt's
// database gives each, "video/*"), sub-folders not entered, sorted by name
// as file managers sort them: runs of digits by their value, so "clip2"
// comes before "clip10", and letters without regard to case.
QStringList videos_in_folder(const QString& folder);

// The sources that `paths` name, in their order: a file as it is, a folder
// as the videos directly inside it (by their absolute paths); a file named
// twice (by the same path or through a link) is taken once. With
// `unreadable` (the command line), each file is taken by its absolute path,
// and a path that names neither a readable file nor a folder is left out
// and added there. Without it (a drop, a file dialog), a file's path is
// taken as given, and every path that is not a folder counts as a file:
// what cannot be read is told when it is converted.
QStringList chosen_sources(const QStringList& paths, QStringList* unreadable = nullptr);

// The sources named by the program's `arguments` (the program's own name
// first, Qt's options already taken out), for a start from a file manager's
// "Open With": each argument a file or a folder, as chosen_sources takes
// them. An argument that begins with "-" is no name the user chose and is
// passed over; one that names no readable file is told on standard error,
// in one line, and left out.
QStringList sources_from_arguments(const QStringList& arguments);

// Whether `a` comes before `b` as file managers sort names.
bool sorts_before(const QString& a, const QString& b);

// How the file label names several files: "3 files: clip1.mp4, clip2.mp4,
// clip10.mp4" (the file names, without their folders).
QString selection_summary(const QStringList& files);

// `source` as a job takes it: its absolute path, in the file system's
// encoding. A relative name that begins with "-" would otherwise reach the
// tools as an option.
std::string path_for_job(const QString& source);
