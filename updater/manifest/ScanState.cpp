#include "ScanState.h"

#include "RenameOver.h"
#include "SafePath.h"
#include "Sha1Digest.h"
#include "app/LocalPath.h"
#include "app/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

const QString ScanState::FileName = QStringLiteral("updatefile.state");

namespace {

const QByteArray Header = "zey.updater scan state ";
// Bytes the percent-encoding leaves as they are: everything but "%" and control characters.
// Blanks stay: a name is the rest of its line.
const QByteArray Unencoded = " !\"#$&'()*+,/:;<=>?@[\\]^`{|}~";

QByteArray Encoded(const QString &text)
{
    QByteArray utf8 = text.toUtf8();
    bool plain = true;
    for (const char c : std::as_const(utf8))
        plain = plain && quint8(c) >= 0x20 && c != 0x7f && c != '%';
    if (plain)
        return utf8;
    QByteArray encoded;
    for (const char c : std::as_const(utf8)) {
        if (quint8(c) < 0x20 || c == 0x7f || c == '%')
            encoded += '%' + QByteArray::number(quint8(c), 16).rightJustified(2, '0').toUpper();
        else
            encoded += c;
    }
    return encoded;
}

QString Decoded(QByteArrayView text)
{
    if (!text.contains('%'))
        return QString::fromUtf8(text);
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text.toByteArray()));
}

QByteArray HexOf(const ScanState::Digest &digest)
{
    return QByteArray(reinterpret_cast<const char *>(digest.data()), qsizetype(digest.size()))
        .toHex()
        .toUpper();
}

QByteArray ChecksumOf(QByteArrayView bytes)
{
    Sha1Digest sha;
    sha.Restart();
    // In pieces that fit the digest's 32-bit length.
    for (qsizetype done = 0; done < bytes.size();) {
        const qsizetype piece = qMin<qsizetype>(bytes.size() - done, 1 << 30);
        sha.AddBytes(bytes.data() + done, quint32(piece));
        done += piece;
    }
    sha.Finish();
    QByteArray hex;
    sha.FormatDigestInto(hex, Sha1Digest::PlainHex);
    return hex;
}

// Decimal digits only, and no more than fit: nothing else was ever written.
bool ParseUnsigned(QByteArrayView text, quint64 &value)
{
    value = 0;
    if (text.isEmpty() || text.size() > 20)
        return false;
    for (const char c : text) {
        const unsigned digit = unsigned(quint8(c)) - '0';
        if (digit > 9 || value > (~quint64(0) - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

// The same with an optional minus sign.
bool ParseSigned(QByteArrayView text, qint64 &value)
{
    const bool negative = text.startsWith('-');
    quint64 magnitude = 0;
    if (!ParseUnsigned(negative ? text.sliced(1) : text, magnitude)
        || magnitude > quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0))
        return false;
    value = negative ? qint64(0 - magnitude) : qint64(magnitude);
    return true;
}

// The next blank-separated field of a line; the line keeps what follows the blank.
QByteArrayView TakeField(QByteArrayView &line)
{
    const qsizetype blank = line.indexOf(' ');
    const QByteArrayView field = blank < 0 ? line : line.first(blank);
    line = blank < 0 ? QByteArrayView() : line.sliced(blank + 1);
    return field;
}

// The path of a name below the prefix, made in one piece when the name is plain ASCII (nearly
// every game file), else decoded; false for a name that holds a separator or a NUL once
// decoded: "%2F" is a separator too, and a NUL would cut the name short where the file system
// reads it.
bool PathOfName(const QString &prefix, QByteArrayView name, QString &path)
{
    bool plain = true;
    for (const char c : name)
        plain = plain && quint8(c) >= 0x20 && quint8(c) < 0x7f && c != '%';
    if (!plain) {
        const QString decoded = Decoded(name);
        if (decoded.contains(QLatin1Char('/')) || decoded.contains(QLatin1Char('\\'))
            || decoded.contains(QChar(0)))
            return false;
        path = prefix + decoded;
        return true;
    }
    path = QString(prefix.size() + name.size(), Qt::Uninitialized);
    QChar *out = path.data();
    std::copy(prefix.cbegin(), prefix.cend(), out);
    out += prefix.size();
    for (const char c : name) {
        if (c == '/' || c == '\\')
            return false;
        *out++ = QLatin1Char(c);
    }
    return true;
}

// One F line without its "F ": digest, five numbers, then the name (the rest), whose path
// below the prefix is made in `path`.
bool ParseFileLine(QByteArrayView line, const QString &prefix, ScanState::Entry &entry,
                   QString &path)
{
    qint64 size = 0;
    bool ok = ScanState::DigestFromHex(TakeField(line), entry.digest);
    ok = ok && ParseSigned(TakeField(line), size) && size >= 0;
    ok = ok && ParseSigned(TakeField(line), entry.stamp.modified);
    ok = ok && ParseSigned(TakeField(line), entry.stamp.changed);
    ok = ok && ParseUnsigned(TakeField(line), entry.stamp.device);
    ok = ok && ParseUnsigned(TakeField(line), entry.stamp.fileId);
    if (!ok || line.isEmpty())
        return false;
    entry.stamp.size = size;
    return PathOfName(prefix, line, path);
}

// The value of each hexadecimal digit, -1 for every other byte.
constexpr std::array<qint8, 256> HexValues = [] {
    std::array<qint8, 256> values {};
    for (qint8 &value : values)
        value = -1;
    for (int c = 0; c < 10; ++c)
        values[std::size_t('0' + c)] = qint8(c);
    for (int c = 0; c < 6; ++c) {
        values[std::size_t('A' + c)] = qint8(10 + c);
        values[std::size_t('a' + c)] = qint8(10 + c);
    }
    return values;
}();

// A name (no separator in it) that no path check can refuse below a safe folder: neither a
// drive letter nor a name of dots and blanks can start with anything else. Spares the full
// check for nearly every name of a real game.
bool IsPlainName(QStringView name)
{
    return !name.startsWith(QLatin1Char('.')) && !name.startsWith(QLatin1Char(' '))
        && !name.contains(QLatin1Char(':'));
}

} // namespace

QString ScanState::StatePath(const QString &pathToUpdate)
{
    return LocalPath(pathToUpdate + FileName);
}

QString ScanState::FolderIdentity(const QString &pathToUpdate)
{
    const QString folder = pathToUpdate.isEmpty() ? QStringLiteral(".") : LocalPath(pathToUpdate);
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

QString ScanState::Normalized(const QString &relativePath)
{
    if (!relativePath.contains(QLatin1Char('\\')))
        return relativePath;
    QString path = relativePath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
}

bool ScanState::DigestFromHex(QByteArrayView hex, Digest &digest)
{
    if (hex.size() != 40)
        return false;
    int invalid = 0;
    for (int i = 0; i < 20; ++i) {
        const int high = HexValues[quint8(hex[2 * i])];
        const int low = HexValues[quint8(hex[2 * i + 1])];
        invalid |= high | low;
        digest[std::size_t(i)] = quint8(high << 4 | (low & 0x0F));
    }
    return invalid >= 0;
}

ScanState::LoadResult ScanState::Load(const QString &stateFile, const QString &folderIdentity,
                                      qint64 maxBytes, qint64 *fileBytes)
{
    *this = ScanState();
    if (!QFileInfo::exists(stateFile) && !QFileInfo(stateFile).isSymLink())
        return LoadResult::Missing;
    QFile file;
    if (!OpenRegularFile(file, stateFile))
        return LoadResult::NotRegular;
    const FileStamp stamp = StampOfFile(file);
    if (!stamp.isValid())
        return LoadResult::NotRegular;
    if (fileBytes)
        *fileBytes = stamp.size;
    if (stamp.size > maxBytes)
        return LoadResult::TooLarge;
    // One more byte than it claims: a file that grows while read is not taken.
    const QByteArray bytes = file.read(stamp.size + 1);
    if (bytes.size() != stamp.size)
        return LoadResult::Damaged;
    LoadResult result = LoadResult::Loaded;
    if (!Parse(bytes, folderIdentity, result)) {
        *this = ScanState();
        return result;
    }
    writtenAt = stamp.modified;
    return LoadResult::Loaded;
}

bool ScanState::Parse(const QByteArray &bytes, const QString &folderIdentity, LoadResult &result)
{
    result = LoadResult::Damaged;
    QByteArrayView rest(bytes);
    const auto nextLine = [&rest](QByteArrayView &line) {
        const qsizetype end = rest.indexOf('\n');
        if (end < 0)
            return false; // a last line without its end: truncated
        line = rest.first(end);
        rest = rest.sliced(end + 1);
        return true;
    };

    QByteArrayView line;
    if (!nextLine(line))
        return false;
    if (line != Header + QByteArray::number(Version)) {
        if (line.startsWith(Header))
            result = LoadResult::ForeignVersion;
        return false;
    }
    if (!nextLine(line) || !line.startsWith("folder "))
        return false;
    if (Decoded(line.sliced(7)) != folderIdentity) {
        result = LoadResult::OtherFolder;
        return false;
    }

    QString prefix;
    bool prefixSafe = true;
    qsizetype files = 0;
    // About what a file line of a real game takes; only room reserved, not yet used.
    const qsizetype expected = bytes.size() / 64;
    order.reserve(expected);
    values.reserve(std::size_t(expected));
    while (true) {
        const qsizetype lineStart = bytes.size() - rest.size();
        if (!nextLine(line))
            return false;
        if (line.startsWith("D ")) {
            prefix = Decoded(line.sliced(2));
            if ((!prefix.isEmpty() && !prefix.endsWith(QLatin1Char('/')))
                || prefix.contains(QLatin1Char('\\')) || prefix.contains(QChar(0)))
                return false;
            prefixSafe = IsSafeRelativePath(prefix + QLatin1Char('x'));
            continue;
        }
        if (line.startsWith("F ")) {
            Entry entry;
            QString path;
            if (!ParseFileLine(line.sliced(2), prefix, entry, path))
                return false;
            ++files;
            // Never trusted, nor removed: a path the scan would refuse.
            if (!prefixSafe
                || (!IsPlainName(QStringView(path).sliced(prefix.size()))
                    && !IsSafeRelativePath(path)))
                continue;
            order.append(std::move(path));
            values.push_back(entry);
            continue;
        }
        // The end line: the count of F lines and the checksum of everything before it.
        QByteArrayView fields = line;
        if (TakeField(fields) != "end" || !rest.isEmpty())
            return false;
        qint64 count = 0;
        if (!ParseSigned(TakeField(fields), count) || count != files
            || fields != ChecksumOf(QByteArrayView(bytes).first(lineStart)) || !IndexAll())
            return false;
        result = LoadResult::Loaded;
        return true;
    }
}

QByteArray ScanState::Serialized(const QString &folderIdentity) const
{
    QByteArray text;
    text.reserve(64 + order.size() * 128);
    text += Header + QByteArray::number(Version) + '\n';
    text += "folder " + Encoded(folderIdentity) + '\n';
    QString prefix;
    bool first = true;
    for (qsizetype i = 0; i < order.size(); ++i) {
        const QString &path = order[i];
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        const QString folder = path.left(slash + 1);
        if (first || folder != prefix) {
            prefix = folder;
            text += "D " + Encoded(prefix) + '\n';
            first = false;
        }
        const Entry &entry = values[std::size_t(i)];
        text += "F " + HexOf(entry.digest);
        for (const qint64 number : {entry.stamp.size, entry.stamp.modified, entry.stamp.changed})
            text += ' ' + QByteArray::number(number);
        for (const quint64 number : {entry.stamp.device, entry.stamp.fileId})
            text += ' ' + QByteArray::number(number);
        text += ' ' + Encoded(path.mid(slash + 1)) + '\n';
    }
    text += "end " + QByteArray::number(order.size()) + ' ' + ChecksumOf(text) + '\n';
    return text;
}

namespace {

// A new file beside the state file under a name of its own. NewOnly refuses whatever stands at
// a name, a link included, so a name taken is only tried again under another.
bool CreateBeside(const QString &stateFile, QFile &file)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        file.setFileName(stateFile + QLatin1Char('.')
                         + QString::number(QRandomGenerator::global()->generate64(), 16));
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return true;
    }
    return false;
}

// What runs killed while they wrote left beside the state file. Removed without following
// links; a folder is left alone.
void RemoveLeftovers(const QString &stateFile)
{
    const QFileInfo state(stateFile);
    QDir folder = state.dir();
    const QFileInfoList leftovers = folder.entryInfoList(
        {state.fileName() + QStringLiteral(".*")}, QDir::AllEntries | QDir::System | QDir::Hidden);
    for (const QFileInfo &leftover : leftovers) {
        if (leftover.isSymLink() || !leftover.isDir())
            QFile::remove(leftover.filePath());
    }
}

// Moves the new state over whatever stands at its name: a file, a link or a pipe is replaced,
// never followed; an empty folder is taken away first. Only a folder with something in it stays.
bool Replace(const QString &temporary, const QString &stateFile)
{
    if (RenameOver(temporary, stateFile))
        return true;
    const QFileInfo standing(stateFile);
    return standing.isDir() && !standing.isSymLink() && QDir().rmdir(stateFile)
        && RenameOver(temporary, stateFile);
}

} // namespace

bool ScanState::Save(const QString &stateFile, const QString &folderIdentity) const
{
    const QByteArray text = Serialized(folderIdentity);
    RemoveLeftovers(stateFile);
    QFile file;
    if (!CreateBeside(stateFile, file))
        return false;
    const bool written = file.write(text) == text.size() && file.flush();
    file.close();
    if (!written || file.error() != QFileDevice::NoError || !Replace(file.fileName(), stateFile)) {
        QFile::remove(file.fileName());
        return false;
    }
    return true;
}

bool ScanState::IsUpToDate(const QString &relativePath, const FileStamp &now,
                           const QString &key) const
{
    const Entry *entry = Find(relativePath);
    return entry && Vouches(*entry, now, key);
}

bool ScanState::Vouches(const Entry &entry, const FileStamp &now, const QString &key) const
{
    if (!now.isValid() || entry.stamp != now || now.changed >= writtenAt || key.size() != 40)
        return false;
    char hex[40];
    for (int i = 0; i < 40; ++i) {
        const char16_t c = key.at(i).unicode();
        hex[i] = c < 0x80 ? char(c) : '?';
    }
    Digest expected;
    return DigestFromHex(QByteArrayView(hex, 40), expected) && expected == entry.digest;
}

// The manifest's backslashes hash and compare as the slashes they are recorded as, so that a
// lookup makes no string. The hash starts from a value drawn for each run: a state file or a
// manifest cannot choose paths that all land in one run of slots, which would make every
// lookup walk the whole run.
quint64 ScanState::PathHash(QStringView relativePath)
{
    static const quint64 seed = QRandomGenerator::system()->generate64();
    quint64 hash = 1469598103934665603ULL ^ seed;
    for (const QChar c : relativePath)
        hash = (hash ^ (c == QLatin1Char('\\') ? u'/' : c.unicode())) * 1099511628211ULL;
    // The low bits pick the slot, and those of a product depend only on the low bits of its
    // factors: mixed through (the finaliser of MurmurHash3), paths that differ in one digit
    // land far apart instead of in one long run of slots.
    hash = (hash ^ (hash >> 33)) * 0xff51afd7ed558ccdULL;
    hash = (hash ^ (hash >> 33)) * 0xc4ceb9fe1a85ec53ULL;
    return hash ^ (hash >> 33);
}

qsizetype ScanState::IndexOf(QStringView relativePath, quint64 hash) const
{
    if (index.empty())
        return -1;
    const std::size_t mask = index.size() - 1;
    for (std::size_t slot = std::size_t(hash) & mask;; slot = (slot + 1) & mask) {
        const Slot &probe = index[slot];
        if (probe.index < 0)
            return -1;
        if (probe.hash != hash)
            continue;
        if (SamePath(order[probe.index], relativePath))
            return probe.index;
    }
}

bool ScanState::SamePath(const QString &recorded, QStringView relativePath)
{
    if (recorded.size() != relativePath.size())
        return false;
    for (qsizetype i = 0; i < recorded.size(); ++i) {
        const QChar c = relativePath[i];
        if (recorded[i] != (c == QLatin1Char('\\') ? QLatin1Char('/') : c))
            return false;
    }
    return true;
}

void ScanState::Grow(std::size_t slotCount)
{
    std::vector<Slot> grown(slotCount);
    const std::size_t mask = slotCount - 1;
    for (const Slot &slot : index) {
        if (slot.index < 0)
            continue;
        std::size_t at = std::size_t(slot.hash) & mask;
        while (grown[at].index >= 0)
            at = (at + 1) & mask;
        grown[at] = slot;
    }
    index = std::move(grown);
}

void ScanState::Reserve(qsizetype count)
{
    order.reserve(count);
    values.reserve(std::size_t(count));
    std::size_t slotCount = 16;
    while (slotCount < 2 * std::size_t(count))
        slotCount *= 2;
    if (slotCount > index.size())
        Grow(slotCount);
}

bool ScanState::IndexAll()
{
    std::size_t slotCount = 16;
    while (slotCount < 2 * std::size_t(order.size()))
        slotCount *= 2;
    index.assign(slotCount, Slot());
    const std::size_t mask = slotCount - 1;
    for (qsizetype i = 0; i < order.size(); ++i) {
        const quint64 hash = PathHash(order[i]);
        if (IndexOf(order[i], hash) >= 0)
            return false;
        std::size_t at = std::size_t(hash) & mask;
        // Half the slots stay free: with the hash drawn for the run, a run this long is not
        // chance but a file made to fill one, and is taken as damaged.
        for (std::size_t probes = 0; index[at].index >= 0; at = (at + 1) & mask) {
            if (++probes > MaxProbeRun)
                return false;
        }
        index[at] = {hash, i};
    }
    return true;
}

bool ScanState::Add(const QString &path, const Entry &entry)
{
    const quint64 hash = PathHash(path);
    if (IndexOf(path, hash) >= 0)
        return false;
    if (2 * (std::size_t(order.size()) + 1) > index.size())
        Grow(std::max<std::size_t>(16, 2 * index.size()));
    const std::size_t mask = index.size() - 1;
    std::size_t at = std::size_t(hash) & mask;
    while (index[at].index >= 0)
        at = (at + 1) & mask;
    index[at] = {hash, order.size()};
    order.append(path);
    values.push_back(entry);
    return true;
}

const ScanState::Entry *ScanState::Find(const QString &relativePath, qsizetype expectedPlace) const
{
    if (expectedPlace >= 0 && expectedPlace < order.size()
        && SamePath(order[expectedPlace], relativePath))
        return &values[std::size_t(expectedPlace)];
    return Find(relativePath);
}

const ScanState::Entry *ScanState::Find(const QString &relativePath) const
{
    const qsizetype found = IndexOf(relativePath, PathHash(relativePath));
    return found < 0 ? nullptr : &values[std::size_t(found)];
}

void ScanState::Record(const QString &relativePath, const FileStamp &stamp,
                       const QByteArray &digestHex)
{
    Entry entry;
    entry.stamp = stamp;
    if (!stamp.isValid() || !DigestFromHex(QByteArrayView(digestHex), entry.digest))
        return;
    Record(relativePath, entry);
}

void ScanState::Record(const QString &relativePath, const Entry &entry)
{
    const qsizetype found = IndexOf(relativePath, PathHash(relativePath));
    if (found >= 0)
        values[std::size_t(found)] = entry;
    else
        Add(Normalized(relativePath), entry);
}
