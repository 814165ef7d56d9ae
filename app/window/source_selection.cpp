/*
 * Turns the paths a user picked into a list of distinct files, and puts file names in natural
 * order. Command-line arguments lose their options first and then take the same route as other
 * paths, where a folder is replaced by its videos and each file is checked against those already
 * taken. The sort walks two names in step, one run of digits or other characters at a time.
 * Nothing is kept between calls.
 */
#include "window/source_selection.h"

#include "platform/diagnostics.h"

#include <algorithm>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSet>

namespace {

// The run of digits or of other characters that starts at `at`.
QStringView run_at(QStringView name, qsizetype at) {
    // `at` must lie inside the name. The run then holds at least one character, so compare_runs
    // may read its first one and the loop in sorts_before moves on.
    const bool digits = name[at].isDigit();
    qsizetype end = at;
    while (end < name.size() && name[end].isDigit() == digits)
        ++end;
    return name.sliced(at, end - at);
}

// Two runs of digits by their value: fewer digits after the leading zeros
// is smaller, and of equal length the text decides.
int compare_numbers(QStringView a, QStringView b) {
    const auto significant = [](QStringView digits) {
        qsizetype zeros = 0;
        // The last digit stays even when it is a zero, so "000" becomes "0" and not an empty run.
        while (zeros + 1 < digits.size() && digits[zeros] == u'0')
            ++zeros;
        return digits.sliced(zeros);
    };
    const QStringView x = significant(a);
    const QStringView y = significant(b);
    // Nothing is converted to an integer, so long runs cannot overflow: "007" against "10" becomes
    // "7" against "10", and one digit comes before two.
    if (x.size() != y.size())
        return x.size() < y.size() ? -1 : 1;
    return x.compare(y);
}

int compare_runs(QStringView a, QStringView b) {
    if (a[0].isDigit() && b[0].isDigit())
        return compare_numbers(a, b);
    return a.compare(b, Qt::CaseInsensitive);
}

bool is_video(const QMimeDatabase& types, const QFileInfo& file) {
    return types.mimeTypeForFile(file).name().startsWith(QLatin1String("video/"));
}

// The key by which two paths name the same file.
QString identity_of(const QFileInfo& file) {
    // The canonical path is empty for a file that does not exist; without the fallback, missing
    // files would share one key and only the first would be kept.
    const QString canonical = file.canonicalFilePath();
    return canonical.isEmpty() ? file.absoluteFilePath() : canonical;
}

} // namespace

bool sorts_before(const QString& a, const QString& b) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        const QStringView x = run_at(a, i);
        const QStringView y = run_at(b, j);
        if (const int order = compare_runs(x, y); order != 0)
            return order < 0;
        // Equal runs can differ in length, as "02" and "2" do, so each name advances by its own.
        i += x.size();
        j += y.size();
    }
    // At most one name has characters left here, and the one that ran out comes first: "clip"
    // before "clip2".
    if (i < a.size() || j < b.size())
        return j < b.size();
    // Names that differ only in case or leading zeros still sort one way.
    return a < b;
}

QStringList videos_in_folder(const QString& folder) {
    const QMimeDatabase types;
    QStringList videos;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Readable, QDir::NoSort);
    for (const QFileInfo& entry : entries)
        if (is_video(types, entry))
            videos.push_back(entry.absoluteFilePath());
    std::sort(videos.begin(), videos.end(), [](const QString& a, const QString& b) {
        return sorts_before(QFileInfo(a).fileName(), QFileInfo(b).fileName());
    });
    return videos;
}

QStringList chosen_sources(const QStringList& paths, QStringList* unreadable) {
    QStringList sources;
    QSet<QString> taken;
    const auto take = [&](const QString& path) {
        const QFileInfo file(path);
        if (!taken.contains(identity_of(file))) {
            taken.insert(identity_of(file));
            // The first spelling of a file sets both its place in the list and the path that is
            // kept.
            sources.push_back(unreadable == nullptr ? path : file.absoluteFilePath());
        }
    };
    for (const QString& path : paths) {
        const QFileInfo given(path);
        if (given.isDir()) {
            // A folder's videos pass through the same check, so a file named beside its own folder
            // is not listed twice.
            for (const QString& video : videos_in_folder(given.absoluteFilePath()))
                take(video);
        } else if (unreadable == nullptr || (given.isFile() && given.isReadable())) {
            take(path);
        } else {
            unreadable->push_back(path);
        }
    }
    return sources;
}

QStringList sources_from_arguments(const QStringList& arguments) {
    QStringList paths;
    for (const QString& argument : arguments.mid(1))
        if (!argument.startsWith(u'-'))
            paths.push_back(argument);
    QStringList unreadable;
    QStringList sources = chosen_sources(paths, &unreadable);
    for (const QString& path : unreadable)
        diag::err("Left out '" + QFile::encodeName(path).toStdString() +
                  "': not a readable file or folder.");
    return sources;
}

QString selection_summary(const QStringList& files) {
    QStringList names;
    for (const QString& file : files)
        names.push_back(QFileInfo(file).fileName());
    return QString::number(files.size()) + QStringLiteral(" files: ") +
           names.join(QStringLiteral(", "));
}

std::string path_for_job(const QString& source) {
    return QFile::encodeName(QFileInfo(source).absoluteFilePath()).toStdString();
}
