#!/usr/bin/env python3
"""The program as users get it: installed, packaged and started from its menu.

Each case is one CTest test (tests/packaging/CMakeLists.txt):

  staged-install  `cmake --install` into a staging prefix puts the program,
                  its menu entry, icon and AppStream metainfo in place, and
                  desktop-file-validate and appstreamcli accept them.
  deb-install     cpack builds the .deb from the build tree and dpkg installs
                  it into a fresh root (the fixture of the next two).
  deb-contents    the installed package: its files where the menu looks for
                  them, Depends naming the Debian packages of every library
                  the program links and every program it runs, Recommends
                  naming what a desktop session wants, and the documents
                  Debian asks for (the licence, the changelog, the manual).
  deb-lintian     lintian, Debian's own checker, finds no error and no
                  warning in the .deb (only the optimised, hardened build
                  makes the package that ships, so only that one is checked).
  menu-start      the menu entry's command, from that root, under an Xvfb of
                  its own: a window titled "Video Converter" whose WM_CLASS is
                  the entry's StartupWMClass; asked to close the way a window
                  manager asks, the program exits with status 0 and leaves no
                  process behind.

menu-start --installed-root / checks the same of a package that apt has
installed on the system itself (scripts/test-debian13 does so with the .deb
built on Debian 12, in a Debian 13 root).
"""

import argparse
import configparser
import ctypes
import gzip
import os
import re
import shlex
import shutil
import signal
import subprocess
import time
import sys
import xml.etree.ElementTree as ET

BINARY = "video-converter"
WINDOW_TITLE = "Video Converter"
LICENSE = "MIT"  # SPDX; Debian's copyright format calls it Expat
# Beside Depends: Qt's Wayland platform, the desktop portal's file choosers and
# the JavaScript runtime of a current yt-dlp.
RECOMMENDS = {"qt6-wayland", "qt6-xdgdesktopportal-platformtheme", "nodejs"}


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def need_tools(*tools):
    missing = [tool for tool in tools if shutil.which(tool) is None]
    check(not missing, f"missing tools: {', '.join(missing)} (make deps installs them)")


def run(command, **kwargs):
    """Runs a command to completion; fails with its output unless it succeeds."""
    kwargs.setdefault("stdin", subprocess.DEVNULL)
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise Failure(f"{shlex.join(command)} exited with {result.returncode}:\n"
                      f"{result.stdout}{result.stderr}")
    return result


def fresh_dir(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def data_paths(app_id):
    """Where the menu, the icon theme and software centres look, below a prefix."""
    return {
        "binary": f"bin/{BINARY}",
        "desktop": f"share/applications/{app_id}.desktop",
        "icon": f"share/icons/hicolor/scalable/apps/{app_id}.svg",
        "metainfo": f"share/metainfo/{app_id}.metainfo.xml",
        "manual": f"share/man/man1/{BINARY}.1.gz",
    }


def doc_paths():
    """What Debian puts beside every package, below /usr."""
    return {
        "copyright": f"share/doc/{BINARY}/copyright",
        "changelog": f"share/doc/{BINARY}/changelog.Debian.gz",
    }


def read_desktop_entry(path):
    parser = configparser.RawConfigParser(interpolation=None, delimiters=("=",))
    parser.optionxform = str  # keys are case-sensitive
    with open(path, encoding="utf-8") as f:
        parser.read_file(f)
    check(parser.has_section("Desktop Entry"), f"{path} has no [Desktop Entry] group")
    return dict(parser["Desktop Entry"])


def exec_program(entry):
    """The program that the entry's Exec line starts (field codes aside)."""
    words = [w for w in shlex.split(entry["Exec"]) if not re.fullmatch(r"%[a-zA-Z]", w)]
    check(words, "the Exec line names no program")
    return words


def check_desktop_entry(prefix, app_id):
    paths = data_paths(app_id)
    desktop = os.path.join(prefix, paths["desktop"])
    result = run(["desktop-file-validate", desktop])
    check(result.stdout.strip() == "" and result.stderr.strip() == "",
          f"desktop-file-validate reports:\n{result.stdout}{result.stderr}")

    entry = read_desktop_entry(desktop)
    check(entry.get("Type") == "Application", f"Type is {entry.get('Type')!r}")
    check(entry.get("Name") == WINDOW_TITLE, f"Name is {entry.get('Name')!r}")
    check(entry.get("Comment", "").strip() != "", "the entry has no Comment")
    categories = entry.get("Categories", "").split(";")
    check("AudioVideo" in categories and "Video" in categories,
          f"Categories are {entry.get('Categories')!r}")
    check(entry.get("Terminal", "false") == "false", "the entry asks for a terminal")
    check(entry.get("StartupWMClass", "") != "", "the entry has no StartupWMClass")
    check(entry.get("X-GNOME-UsesNotifications") == "true",
          "the entry does not say that the program sends notifications")

    # "Open With" hands the selected files over: as paths, several at once.
    check("%F" in shlex.split(entry["Exec"]), f"Exec {entry['Exec']!r} takes no files (%F)")
    mime_types = [t for t in entry.get("MimeType", "").split(";") if t]
    check(mime_types and all(t.startswith("video/") for t in mime_types)
          and {"video/mp4", "video/quicktime", "video/x-matroska"} <= set(mime_types),
          f"MimeType is {entry.get('MimeType')!r}")

    program = exec_program(entry)[0]
    check(os.path.basename(program) == os.path.basename(paths["binary"]),
          f"Exec starts {program!r}, not the installed {paths['binary']}")
    check(entry.get("Icon") == app_id, f"Icon is {entry.get('Icon')!r}, not {app_id!r}")
    check(os.path.isfile(os.path.join(prefix, paths["icon"])),
          f"the icon {entry['Icon']!r} is not installed at {paths['icon']}")
    return entry


def check_icon(prefix, app_id):
    icon = os.path.join(prefix, data_paths(app_id)["icon"])
    root = ET.parse(icon).getroot()
    check(root.tag == "{http://www.w3.org/2000/svg}svg", f"{icon} is not an SVG document")
    box = [float(v) for v in root.get("viewBox", "").replace(",", " ").split()]
    check(len(box) == 4 and box[2] > 0 and box[2] == box[3],
          f"the icon's viewBox {root.get('viewBox')!r} is not square")


# AppStream 1.0 (Debian 13) wants the author in a `developer` element and
# calls `developer_name` deprecated; 0.16 (Debian 12) does not know the
# former and says so, as an info that --strict counts. That one issue alone
# is let pass; any other fails the check.
TOLERATED_ISSUES = {("I", "unknown-tag", "developer")}


def appstream_validate(command, path):
    # validate-tree indents the issues under each file's name.
    result = subprocess.run(["appstreamcli", command, "--no-net", "--strict", "--explain", path],
                            capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if result.returncode == 0:
        return
    issues = re.findall(r"^\s*([EWIP]): \S+: (\S+) ?(.*)$", result.stdout, re.MULTILINE)
    blocking = [i for i in issues if i[0] != "P" and (i[0], i[1], i[2].strip()) not in
                TOLERATED_ISSUES]
    check(issues and not blocking, f"appstreamcli {command} {path} exited with "
          f"{result.returncode}:\n{result.stdout}{result.stderr}")


def check_metainfo(prefix, app_id, version, source_dir):
    paths = data_paths(app_id)
    metainfo = os.path.join(prefix, paths["metainfo"])
    # No network here: the screenshots' addresses are checked for form only.
    appstream_validate("validate", metainfo)
    # The tree as a whole: the metainfo's launchable finds the desktop entry.
    appstream_validate("validate-tree", prefix)

    root = ET.parse(metainfo).getroot()
    check(root.get("type") == "desktop-application", f"component type {root.get('type')!r}")
    check(root.findtext("id") == app_id, f"the metainfo id is {root.findtext('id')!r}")
    check(root.findtext("project_license") == LICENSE,
          f"the project_license is {root.findtext('project_license')!r}, not {LICENSE!r}")
    check(root.findtext("developer/name", "").strip() != "", "the metainfo names no developer")
    launchables = [l.text for l in root.findall("launchable[@type='desktop-id']")]
    check(launchables == [os.path.basename(paths["desktop"])],
          f"the launchables are {launchables}")
    binaries = [b.text for b in root.findall("provides/binary")]
    check(binaries == [os.path.basename(paths["binary"])], f"provides binaries {binaries}")
    check(root.find("description") is not None and
          "".join(root.find("description").itertext()).strip() != "",
          "the metainfo has no description")

    releases = root.findall("releases/release")
    check(releases, "the metainfo names no release")
    check(releases[0].get("version") == version,
          f"the newest release is {releases[0].get('version')!r}, the project is {version!r}")
    check(re.fullmatch(r"\d{4}-\d{2}-\d{2}", releases[0].get("date") or ""),
          f"the release's date is {releases[0].get('date')!r}")

    # One screenshot for each picture in docs/, with a caption.
    pictures = sorted(n for n in os.listdir(os.path.join(source_dir, "docs"))
                      if n.endswith(".png"))
    shots = root.findall("screenshots/screenshot")
    names = sorted(s.findtext("image", "").rsplit("/", 1)[-1] for s in shots)
    check(names == pictures, f"the screenshots are {names}, docs/ has {pictures}")
    for shot in shots:
        check(shot.findtext("image", "").startswith("https://"),
              f"screenshot address {shot.findtext('image')!r}")
        check(shot.findtext("caption", "").strip() != "", "a screenshot has no caption")
    check(sum(1 for s in shots if s.get("type") == "default") == 1,
          "not exactly one default screenshot")


def case_staged_install(args):
    need_tools("desktop-file-validate", "appstreamcli")
    prefix = fresh_dir(os.path.join(args.work_dir, "staged", "prefix"))
    run([args.cmake, "--install", args.build_dir, "--prefix", prefix])

    for key, relative in data_paths(args.app_id).items():
        path = os.path.join(prefix, relative)
        check(os.path.isfile(path), f"`cmake --install` did not install {relative}")
        if key == "binary":
            check(os.access(path, os.X_OK), f"{relative} is not executable")
    installed_programs = sorted(os.listdir(os.path.join(prefix, "bin")))
    check(installed_programs == [BINARY], f"bin/ holds {installed_programs}")
    for unwanted in ("include", "lib"):
        check(not os.path.exists(os.path.join(prefix, unwanted)),
              f"`cmake --install` installs {unwanted}/")

    check_desktop_entry(prefix, args.app_id)
    check_icon(prefix, args.app_id)
    check_metainfo(prefix, args.app_id, args.version, args.source_dir)


def deb_dirs(args):
    return os.path.join(args.work_dir, "deb"), os.path.join(args.work_dir, "root")


def the_deb(args):
    out, _ = deb_dirs(args)
    debs = [n for n in os.listdir(out) if n.endswith(".deb")] if os.path.isdir(out) else []
    check(len(debs) == 1, f"expected one .deb in {out}, found {debs}")
    return os.path.join(out, debs[0])


def dpkg_root_options(root):
    options = [f"--root={root}", "--log=/dev/null"]
    if os.geteuid() != 0:
        options.append("--force-not-root")
    return options


def case_deb_install(args):
    need_tools("dpkg", "dpkg-deb", "dpkg-shlibdeps")
    out, root = deb_dirs(args)
    fresh_dir(out)
    # As `make package` does, from the build tree; only the folder differs.
    run([args.cpack, "-G", "DEB", "--config", os.path.join(args.build_dir, "CPackConfig.cmake"),
         "-B", out], cwd=args.build_dir)
    deb = the_deb(args)

    # A root with an empty package database: nothing of the host is seen,
    # so the dependencies are unmet by design (deb-contents checks them).
    fresh_dir(root)
    os.makedirs(os.path.join(root, "var/lib/dpkg/info"))
    os.makedirs(os.path.join(root, "var/lib/dpkg/updates"))
    open(os.path.join(root, "var/lib/dpkg/status"), "w").close()
    run(["dpkg", *dpkg_root_options(root), "--force-depends", "--install", deb])
    status = run(["dpkg-query", f"--root={root}", "-W", "-f=${Status}", "video-converter"])
    check(status.stdout == "install ok installed", f"package status {status.stdout!r}")


def package_names(relation_field):
    """The package names in a Depends field, alternatives included."""
    names = set()
    for relation in relation_field.split(","):
        for alternative in relation.split("|"):
            name = re.match(r"\s*([a-z0-9][a-z0-9+.-]+)", alternative)
            if name:
                names.add(name.group(1))
    return names


def host_packages_of(path_pattern):
    result = subprocess.run(["dpkg-query", "-S", path_pattern], capture_output=True, text=True,
                            stdin=subprocess.DEVNULL)
    check(result.returncode == 0, f"no Debian package on this machine holds {path_pattern}")
    packages = set()
    for line in result.stdout.splitlines():
        owners, _ = line.split(": ", 1)
        packages.update(p.strip().split(":")[0] for p in owners.split(","))
    return packages


def case_deb_contents(args):
    need_tools("dpkg-deb", "dpkg-query", "dpkg-parsechangelog", "readelf",
               "desktop-file-validate", "appstreamcli")
    deb = the_deb(args)
    _, root = deb_dirs(args)
    usr = os.path.join(root, "usr")

    def field(name):
        return run(["dpkg-deb", "--field", deb, name]).stdout.strip()

    check(field("Package") == "video-converter", f"Package is {field('Package')!r}")
    # The project's version and the revision of its packaging.
    check(re.fullmatch(re.escape(args.version) + r"-[0-9]+", field("Version")),
          f"Version is {field('Version')!r}, not {args.version!r} and a revision")
    arch = run(["dpkg", "--print-architecture"]).stdout.strip()
    check(field("Architecture") == arch, f"Architecture is {field('Architecture')!r}")

    # The files, where the menu and software centres look for them.
    listed = set(run(["dpkg-query", f"--root={root}", "-L", "video-converter"]).stdout.split())
    for key, relative in data_paths(args.app_id).items():
        path = "/usr/" + relative
        check(path in listed, f"the package does not install {path}")
        on_disk = os.path.join(root, path.lstrip("/"))
        check(os.path.isfile(on_disk), f"{path} is not in the root")
        mode = os.stat(on_disk).st_mode & 0o777
        check(mode == (0o755 if key == "binary" else 0o644), f"{path} has mode {mode:o}")
    for relative in doc_paths().values():
        path = "/usr/" + relative
        check(path in listed, f"the package does not install {path}")
        mode = os.stat(os.path.join(usr, relative)).st_mode & 0o777
        check(mode == 0o644, f"{path} has mode {mode:o}")
    for line in run(["dpkg-deb", "--contents", deb]).stdout.splitlines():
        check(line.split()[1] == "root/root", f"not owned by root: {line}")
    check_copyright(os.path.join(usr, doc_paths()["copyright"]), args.source_dir)
    changelog = os.path.join(usr, doc_paths()["changelog"])
    for compressed in (changelog, os.path.join(usr, data_paths(args.app_id)["manual"])):
        check_compressed_reproducibly(compressed)
    check_changelog(changelog, args.work_dir, field("Package"), field("Version"))
    check_desktop_entry(usr, args.app_id)
    check_metainfo(usr, args.app_id, args.version, args.source_dir)

    # Depends: the packages of the libraries the program links, as this
    # machine's package database knows them, and of the programs it runs.
    depends = package_names(field("Depends"))
    binary = os.path.join(usr, data_paths(args.app_id)["binary"])
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]",
                        run(["readelf", "-d", binary]).stdout)
    check(any(n.startswith("libQt6") for n in needed), f"the program links {needed}")
    for library in needed:
        owners = host_packages_of(f"*/{library}")
        check(owners & depends, f"{library} comes from {sorted(owners)}; "
              f"Depends names none of them: {field('Depends')}")
    # The SVG image plugin that draws the window's icon, loaded at run time.
    owners = host_packages_of("*/qt6/plugins/imageformats/libqsvg.so")
    check(owners & depends, f"Qt's SVG plugin comes from {sorted(owners)}; "
          f"Depends names none of them: {field('Depends')}")
    for program in ("ffmpeg", "ffprobe", "yt-dlp"):
        located = shutil.which(program)
        check(located is not None, f"{program} is not installed here")
        owners = host_packages_of(os.path.realpath(located))
        check(owners & depends, f"{program} comes from {sorted(owners)}; "
              f"Depends names none of them: {field('Depends')}")
    recommends = package_names(field("Recommends"))
    check(RECOMMENDS <= recommends, f"Recommends is {field('Recommends')!r}; "
          f"it lacks {sorted(RECOMMENDS - recommends)}")
    check(not recommends & depends, f"both Depends and Recommends name {recommends & depends}")


def check_compressed_reproducibly(path):
    """Compressed as Debian asks, with gzip -9n: no name, no time, best ratio."""
    with open(path, "rb") as f:
        header = f.read(10)
    check(header[:3] == b"\x1f\x8b\x08", f"{path} is not gzip data")
    flags, mtime, extra_flags = header[3], int.from_bytes(header[4:8], "little"), header[8]
    check(not flags & 0x08, f"{path} holds a file name (gzip without -n)")
    check(mtime == 0, f"{path} holds a time stamp (gzip without -n)")
    check(extra_flags == 2, f"{path} is not compressed with -9")


def license_words(text):
    return " ".join(text.split())


def check_copyright(path, source_dir):
    """Debian's machine-readable form of LICENSE: the same holder and terms."""
    with open(path, encoding="utf-8") as f:
        paragraphs = [p for p in f.read().split("\n\n") if p.strip()]
    check(paragraphs[0].startswith(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"),
        f"{path} is not in the machine-readable format")

    def fields(paragraph):
        found = {}
        for line in paragraph.splitlines():
            if not line.startswith(" "):
                name, _, value = line.partition(":")
                found[name] = [value.strip()]
            else:
                found[name].append("" if line.strip() == "." else line.strip())
        return found

    parsed = [fields(p) for p in paragraphs[1:]]
    files = [p for p in parsed if p.get("Files") == ["*"]]
    check(len(files) == 1, f"{path} has no single Files: * paragraph")
    name = files[0]["License"][0]
    texts = [p["License"][1:] for p in parsed if "Files" not in p and p["License"][0] == name]
    check(len(texts) == 1, f"{path} gives the terms of {name!r} {len(texts)} times")

    with open(os.path.join(source_dir, "LICENSE"), encoding="utf-8") as f:
        license_text = f.read()
    holder = re.search(r"^Copyright \(c\) (.+)$", license_text, re.MULTILINE)
    check(holder, "LICENSE names no copyright holder")
    check(files[0]["Copyright"] == [holder.group(1)],
          f"{path} names {files[0]['Copyright']}, LICENSE {holder.group(1)!r}")
    terms = license_text[license_text.index("Permission is hereby granted"):]
    check(license_words("\n".join(texts[0])) == license_words(terms),
          f"the terms in {path} are not those of LICENSE")


def check_changelog(path, work_dir, package, version):
    """The package's changelog, whose newest entry is this version."""
    plain = os.path.join(work_dir, "changelog.Debian")
    with gzip.open(path, "rb") as compressed, open(plain, "wb") as out:
        out.write(compressed.read())
    parsed = run(["dpkg-parsechangelog", "-l", plain])
    check(parsed.stderr.strip() == "", f"dpkg-parsechangelog reports:\n{parsed.stderr}")
    entry = dict(re.findall(r"^(Source|Version): (.*)$", parsed.stdout, re.MULTILINE))
    check(entry == {"Source": package, "Version": version},
          f"the changelog's newest entry is {entry}, the package {package} {version}")


def case_deb_lintian(args):
    need_tools("lintian")
    deb = the_deb(args)
    result = subprocess.run(["lintian", "--tag-display-limit", "0", deb], capture_output=True,
                            text=True, stdin=subprocess.DEVNULL)
    findings = [line for line in result.stdout.splitlines() if re.match(r"[EW]: ", line)]
    check(not findings, "lintian reports (`lintian --info` explains each):\n" +
          "\n".join(findings))
    check(result.returncode == 0,
          f"lintian exited with {result.returncode}:\n{result.stdout}{result.stderr}")


# ---- menu-start ----------------------------------------------------------

PR_SET_CHILD_SUBREAPER = 36


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def ask_window_to_close(display, window):
    """Sends WM_DELETE_WINDOW, as a window manager does for the close button.

    Debian 12's xdotool has no such command: its windowclose destroys the
    window under the program instead of asking it to close.
    """
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    dpy = x11.XOpenDisplay(display.encode())
    check(dpy, f"cannot open display {display}")
    try:
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        check(x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(event)) != 0,
              "XSendEvent failed")
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)


def start_xvfb(log_path):
    """An X server of this test's own, on the first free display number."""
    read_end, write_end = os.pipe()
    log = open(log_path, "w")
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                               "1024x768x24", "-nolisten", "tcp"],
                              pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                              stdout=log, stderr=log)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as pipe:
        number = pipe.readline().strip()
    if not number:
        server.kill()
        server.wait()
        raise Failure(f"Xvfb did not start:\n{open(log_path).read()}")
    return server, f":{number.decode()}"


def start_session_bus(log_path):
    """A session bus of this test's own, as a desktop session has one: with
    none, Qt would have dbus-launch start one that outlives the program."""
    log = open(log_path, "w")
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log)
    address = bus.stdout.readline().decode().strip()
    if not address:
        bus.kill()
        bus.wait()
        raise Failure(f"dbus-daemon did not start:\n{open(log_path).read()}")
    return bus, address


def stop(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == pid:
            found.append((int(entry), stat[stat.index("(") + 1:stat.rindex(")")], fields[0]))
    return found


def xprop_value(display, window, name):
    out = run(["xprop", "-display", display, "-id", str(window), name]).stdout.strip()
    return out.split(" = ", 1)[1] if " = " in out else None


def case_menu_start(args):
    need_tools("Xvfb", "xdotool", "xprop", "dbus-daemon")
    root = args.installed_root or deb_dirs(args)[1]
    usr = os.path.join(root, "usr")
    entry = read_desktop_entry(os.path.join(usr, data_paths(args.app_id)["desktop"]))
    command = exec_program(entry)

    work = fresh_dir(os.path.join(args.work_dir, "menu"))
    home = os.path.join(work, "home")
    runtime = os.path.join(work, "runtime")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)

    # Processes orphaned by the program become this script's children, so
    # that none can slip away unseen.
    libc = ctypes.CDLL(None, use_errno=True)
    check(libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0, "prctl failed")

    server, display = start_xvfb(os.path.join(work, "xvfb.log"))
    bus, bus_address = start_session_bus(os.path.join(work, "dbus.log"))
    program = None
    try:
        # What a menu gives the program: its own PATH (where the package put
        # it), the home folder as working directory, the session's bus, no
        # terminal.
        env = {"PATH": f"{usr}/bin:/usr/bin:/bin", "HOME": home, "DISPLAY": display,
               "XDG_RUNTIME_DIR": runtime, "LANG": "C.UTF-8",
               "DBUS_SESSION_BUS_ADDRESS": bus_address}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        resolved = shutil.which(command[0], path=env["PATH"])
        check(resolved == os.path.join(usr, "bin", BINARY),
              f"the entry's {command[0]!r} resolves to {resolved}, not the package's program")
        out = open(os.path.join(work, "stdout.log"), "w")
        err = open(os.path.join(work, "stderr.log"), "w")
        program = subprocess.Popen([resolved, *command[1:]], cwd=home, env=env,
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=err)

        def output():
            out.flush()
            err.flush()
            return (open(out.name).read() + open(err.name).read()).strip()

        try:
            search = run(["xdotool", "search", "--sync", "--onlyvisible", "--name",
                          f"^{WINDOW_TITLE}$"], env={**os.environ, "DISPLAY": display},
                         timeout=120)
        except subprocess.TimeoutExpired:
            raise Failure(f"no window titled {WINDOW_TITLE!r} appeared; the program said:\n"
                          f"{output()}") from None
        windows = [int(w) for w in search.stdout.split()]
        check(len(windows) == 1, f"windows titled {WINDOW_TITLE!r}: {windows}")
        window = windows[0]

        check(xprop_value(display, window, "_NET_WM_PID") == str(program.pid),
              "the window is not the program's")
        wm_class = xprop_value(display, window, "WM_CLASS")
        classes = re.findall(r'"([^"]*)"', wm_class or "")
        check(len(classes) == 2 and classes[1] == entry["StartupWMClass"],
              f"the window's WM_CLASS is {wm_class}; the entry's StartupWMClass is "
              f"{entry['StartupWMClass']!r}")

        ask_window_to_close(display, window)
        try:
            status = program.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program still runs after its window was closed:\n"
                          f"{output()}") from None
        check(status == 0, f"the program exited with status {status}:\n{output()}")

        # As the subreaper this test adopts what the program leaves: its child
        # guard, which ends a moment after the program, is reaped here as
        # init would reap it; anything still running stays counted.
        deadline = time.monotonic() + 2
        while True:
            left = [c for c in children_of(os.getpid()) if c[0] not in (server.pid, bus.pid)]
            for pid, _, state in left:
                if state == "Z":
                    os.waitpid(pid, 0)
            left = [c for c in left if c[2] != "Z"]
            if not left or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        check(not left, f"processes left behind: {left}")
    finally:
        if program is not None and program.poll() is None:
            program.kill()
            program.wait()
        stop(bus)
        stop(server)


# What each case needs to be told; menu-start --installed-root needs no build.
COMMON_OPTIONS = ("work-dir", "app-id")
BUILD_OPTIONS = ("build-dir", "source-dir", "version", "cmake", "cpack")

CASES = {
    "staged-install": case_staged_install,
    "deb-install": case_deb_install,
    "deb-contents": case_deb_contents,
    "deb-lintian": case_deb_lintian,
    "menu-start": case_menu_start,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("case", choices=sorted(CASES))
    for option in COMMON_OPTIONS:
        parser.add_argument(f"--{option}", required=True)
    for option in BUILD_OPTIONS:
        parser.add_argument(f"--{option}")
    parser.add_argument("--installed-root",
                        help="menu-start: the root where the package is installed already")
    args = parser.parse_args()
    if args.installed_root is not None and args.case != "menu-start":
        parser.error("--installed-root is for menu-start alone")
    if args.installed_root is None:
        missing = [o for o in BUILD_OPTIONS if getattr(args, o.replace("-", "_")) is None]
        if missing:
            parser.error(f"{args.case} needs --{', --'.join(missing)}")
    try:
        CASES[args.case](args)
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    print(f"{args.case}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
