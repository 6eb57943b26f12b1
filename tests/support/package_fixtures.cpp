/*
 * Builds gzip-compressed tar archives in memory with libarchive, and serves them and HTML link
 * pages from a loopback HTTP server that answers by request target. buildTarGz drives a libarchive
 * writer whose output callback appends every block to one QByteArray; bootstrapPackage and
 * indexPage are small builders on top of it. PackageIndexServer gives its SubscriptionServer a
 * handler that looks up each request's target in m_replies at the moment the request arrives, so
 * replies must be put before the request is sent, and any target not put gets a 404. targets and
 * count read the requests the server recorded.
 */
#include "package_fixtures.h"

#include <archive.h>
#include <archive_entry.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// Output callback for archive_write_open: `buffer` is the client data given there, the output
// QByteArray. Returning the full size reports every byte as written, so libarchive never retries a
// partial write.
la_ssize_t appendToBuffer(struct archive *, void *buffer, const void *data, size_t size)
{
    static_cast<QByteArray *>(buffer)->append(static_cast<const char *>(data), qsizetype(size));
    return la_ssize_t(size);
}

// ARCHIVE_OK and ARCHIVE_WARN both count as success; only codes below ARCHIVE_WARN (failed or
// fatal) throw, carrying libarchive's message for the archive.
void check(struct archive *a, int r)
{
    if (r < ARCHIVE_WARN)
        throw std::runtime_error(std::string("buildTarGz: ") + archive_error_string(a));
}

} // namespace

QByteArray buildTarGz(const QList<TarEntry> &entries)
{
    QByteArray out;
    // The writer is freed on every exit, including when check throws partway through an entry.
    std::unique_ptr<struct archive, decltype(&archive_write_free)> a(archive_write_new(), &archive_write_free);
    // The gzip filter and pax-restricted format must be chosen before archive_write_open; after
    // opening they cannot be changed.
    check(a.get(), archive_write_add_filter_gzip(a.get()));
    check(a.get(), archive_write_set_format_pax_restricted(a.get()));
    // Keeps the final block unpadded, so the compressed stream ends right after the last entry
    // instead of being filled out to a whole tar block.
    check(a.get(), archive_write_set_bytes_in_last_block(a.get(), 1));
    check(a.get(), archive_write_open(a.get(), &out, nullptr, appendToBuffer, nullptr));
    for (const TarEntry &e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
        const QByteArray name = e.name.toUtf8();
        archive_entry_set_pathname_utf8(entry.get(), name.constData());
        // A fixed modification time keeps every entry header independent of when the test runs.
        archive_entry_set_mtime(entry.get(), 1700000000, 0);
        archive_entry_set_perm(entry.get(), e.kind == TarEntry::Directory ? 0755 : 0644);
        const QByteArray target = e.target.toUtf8();
        switch (e.kind) {
        case TarEntry::File:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            // The size goes into the header, so it must match exactly the bytes archive_write_data
            // writes after archive_write_header.
            archive_entry_set_size(entry.get(), e.data.size());
            break;
        case TarEntry::Directory:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            break;
        case TarEntry::Symlink:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink_utf8(entry.get(), target.constData());
            break;
        // A hard link is written as a regular-file entry carrying a link name and size 0, so no
        // data follows its header.
        case TarEntry::Hardlink:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_hardlink_utf8(entry.get(), target.constData());
            archive_entry_set_size(entry.get(), 0);
            break;
        case TarEntry::CharDevice:
            archive_entry_set_filetype(entry.get(), AE_IFCHR);
            // A character device entry needs a device number; makedev packs major 1 and minor 3
            // into it.
            archive_entry_set_rdev(entry.get(), makedev(1, 3));
            break;
        case TarEntry::Fifo:
            archive_entry_set_filetype(entry.get(), AE_IFIFO);
            break;
        }
        check(a.get(), archive_write_header(a.get(), entry.get()));
        // Only File entries with data write a body; an empty file stops at its header.
        // archive_write_data returns the count accepted, and anything other than the full size
        // throws.
        if (e.kind == TarEntry::File && !e.data.isEmpty()
            && archive_write_data(a.get(), e.data.constData(), size_t(e.data.size())) != e.data.size())
            throw std::runtime_error("buildTarGz: short write");
    }
    // Closing flushes the last tar block and the gzip trailer through appendToBuffer; `out` is
    // incomplete until this returns.
    check(a.get(), archive_write_close(a.get()));
    return out;
}

QByteArray bootstrapPackage(const QByteArray &document, const QString &topDir)
{
    // Each entry lists name, kind, data and link target; the directories carry a trailing slash
    // and the top folder comes first.
    return buildTarGz({
        {topDir + QLatin1Char('/'), TarEntry::Directory, {}, {}},
        {topDir + QStringLiteral("/PKG-INFO"), TarEntry::File, "Metadata-Version: 2.1\nName: abcdfu1234\n", {}},
        {topDir + QStringLiteral("/abcdfu8964/"), TarEntry::Directory, {}, {}},
        {topDir + QStringLiteral("/abcdfu8964/data.json"), TarEntry::File, document, {}},
    });
}

QByteArray indexPage(const QList<QPair<QString, QString>> &links)
{
    QString html = QStringLiteral("<!DOCTYPE html>\n<html><head><meta name=\"pypi:repository-version\" content=\"1.0\">"
                                  "<title>Links</title></head><body><h1>Links</h1>\n");
    // Both href and text are HTML-escaped, so a href of a"b is written as a&quot;b and stays
    // inside its attribute.
    for (const auto &[href, text] : links)
        html += QStringLiteral("<a href=\"%1\">%2</a><br/>\n").arg(href.toHtmlEscaped(), text.toHtmlEscaped());
    html += QStringLiteral("</body></html>\n");
    return html.toUtf8();
}

PackageIndexServer::PackageIndexServer(QObject *parent)
    : QObject(parent)
{
    // Matching is on the exact target as received, query included, so "/x?y" does not find a reply
    // put for "/x".
    m_server.setHandler([this](const RecordedRequest &request) {
        const auto it = m_replies.constFind(QString::fromUtf8(request.target));
        if (it == m_replies.constEnd())
            return FixtureReply{.status = 404, .headers = {{"content-type", "text/plain"}}, .body = "not found"};
        return *it;
    });
}

QString PackageIndexServer::base(const QString &prefix) const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.port()) + prefix;
}

void PackageIndexServer::put(const QString &path, FixtureReply reply)
{
    // Putting the same path again replaces its earlier reply.
    m_replies.insert(path, std::move(reply));
}

void PackageIndexServer::putPage(const QString &path, const QList<QPair<QString, QString>> &links)
{
    put(path, FixtureReply{.status = 200, .headers = {{"content-type", "text/html; charset=utf-8"}}, .body = indexPage(links)});
}

void PackageIndexServer::putFile(const QString &path, const QByteArray &bytes)
{
    put(path, FixtureReply{.status = 200, .headers = {{"content-type", "application/octet-stream"}}, .body = bytes});
}

QStringList PackageIndexServer::targets() const
{
    QStringList out;
    for (const RecordedRequest &r : m_server.requests())
        out << QString::fromUtf8(r.target);
    return out;
}

int PackageIndexServer::count(const QString &path) const
{
    // Counts only exact matches of the full target, so a request with a query string does not
    // count for the bare path.
    return int(targets().count(path));
}
