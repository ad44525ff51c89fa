#include "Service/Update/deb_package.h"

#include <lzma.h>
#include <zlib.h>

namespace {
// A control member is a few kilobytes; more than this is no package of ours.
constexpr qsizetype kMaxControlBytes = 4 * 1024 * 1024;

std::optional<QByteArray> gunzip(const QByteArray &in)
{
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        return std::nullopt;
    QByteArray out;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
    z.avail_in = uInt(in.size());
    int rc = Z_OK;
    char buffer[16384];
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef *>(buffer);
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, qsizetype(sizeof buffer - z.avail_out));
        if (out.size() > kMaxControlBytes || (rc == Z_BUF_ERROR && z.avail_in == 0))
            break;
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END)
        return std::nullopt;
    return out;
}

std::optional<QByteArray> unxz(const QByteArray &in)
{
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&z, 64 * 1024 * 1024, 0) != LZMA_OK)
        return std::nullopt;
    QByteArray out;
    z.next_in = reinterpret_cast<const uint8_t *>(in.constData());
    z.avail_in = size_t(in.size());
    lzma_ret rc = LZMA_OK;
    uint8_t buffer[16384];
    while (rc == LZMA_OK) {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        rc = lzma_code(&z, z.avail_in == 0 ? LZMA_FINISH : LZMA_RUN);
        out.append(reinterpret_cast<const char *>(buffer), qsizetype(sizeof buffer - z.avail_out));
        if (out.size() > kMaxControlBytes)
            break;
    }
    lzma_end(&z);
    if (rc != LZMA_STREAM_END)
        return std::nullopt;
    return out;
}

// Octal header field of a tar entry.
std::optional<qint64> octal(QByteArrayView field)
{
    qint64 value = 0;
    bool any = false;
    for (char c : field) {
        if (c == '\0' || c == ' ') {
            if (any)
                break;
            continue;
        }
        if (c < '0' || c > '7' || value > (qint64(1) << 40))
            return std::nullopt;
        value = value * 8 + (c - '0');
        any = true;
    }
    return any ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<QByteArray> tarMember(const QByteArray &tar, const QByteArray &wanted)
{
    qsizetype at = 0;
    while (at + 512 <= tar.size()) {
        const QByteArrayView header(tar.constData() + at, 512);
        if (header.at(0) == '\0')
            return std::nullopt;
        QByteArray name = header.first(100).toByteArray();
        name.truncate(name.indexOf('\0') < 0 ? name.size() : name.indexOf('\0'));
        const std::optional<qint64> size = octal(header.sliced(124, 12));
        if (!size || *size > tar.size() - at - 512)
            return std::nullopt;
        const char type = header.at(156);
        if ((type == '0' || type == '\0') && (name == wanted || name == "./" + wanted))
            return tar.mid(at + 512, *size);
        at += 512 + (*size + 511) / 512 * 512;
    }
    return std::nullopt;
}
} // namespace

std::optional<QString> DebPackage::version(const QByteArray &deb, QString *why)
{
    const auto fail = [why](const char *reason) -> std::optional<QString> {
        if (why)
            *why = QString::fromLatin1(reason);
        return std::nullopt;
    };
    if (!deb.startsWith("!<arch>\n"))
        return fail("it is not an ar archive");
    qsizetype at = 8;
    while (at + 60 <= deb.size()) {
        const QByteArray header = deb.mid(at, 60);
        const QByteArray name = header.first(16).trimmed();
        bool ok = false;
        const qint64 size = header.mid(48, 10).trimmed().toLongLong(&ok);
        if (!ok || size < 0 || size > deb.size() - at - 60)
            return fail("its archive is damaged");
        if (name.startsWith("control.tar")) {
            const QByteArray member = deb.mid(at + 60, size);
            std::optional<QByteArray> tar;
            if (name == "control.tar.gz" || name == "control.tar.gz/")
                tar = gunzip(member);
            else if (name == "control.tar.xz" || name == "control.tar.xz/")
                tar = unxz(member);
            else if (name == "control.tar" || name == "control.tar/")
                tar = member;
            else
                return fail("its control member is compressed in a way this program does not read");
            if (!tar)
                return fail("its control member does not unpack");
            const std::optional<QByteArray> control = tarMember(*tar, "control");
            if (!control)
                return fail("it has no control file");
            for (const QByteArray &line : control->split('\n')) {
                if (line.startsWith("Version:")) {
                    const QString version = QString::fromUtf8(line.mid(8)).trimmed();
                    if (version.isEmpty())
                        break;
                    return version;
                }
            }
            return fail("its control file names no version");
        }
        at += 60 + size + (size % 2);
    }
    return fail("it has no control member");
}

QString DebPackage::upstreamVersion(const QString &debianVersion)
{
    QString v = debianVersion.trimmed();
    if (const qsizetype colon = v.indexOf(QLatin1Char(':')); colon >= 0)
        v = v.mid(colon + 1);
    if (const qsizetype dash = v.lastIndexOf(QLatin1Char('-')); dash > 0)
        v.truncate(dash);
    return v;
}
