#pragma once

#include "FileStamp.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <vector>

// What the updater knows of the game folder from earlier runs: for every file it hashed or
// wrote, the stamp the file had then and the SHA-1 of its bytes. A file whose stamp is still
// the same holds the same bytes, so it need not be read again to be compared with the
// manifest's Key.
//
// The file (FileName, at the top of the game folder) is UTF-8 text, one record a line:
//
//     zey.updater scan state 1
//     folder <the game folder's absolute path>
//     D <folder prefix, "/"-separated, ending in "/"; empty for the top>
//     F <SHA-1, 40 hex digits> <size> <modified> <changed> <device> <file id> <name>
//     ...
//     end <number of F lines> <SHA-1 of every byte before this line>
//
// Each F line names a file of the last D line's folder. Paths and names are percent-encoded
// where they hold "%" or control characters. Anything else (another version, another folder,
// a line that does not parse, a missing or wrong end line) makes the whole file unusable: the
// updater then reads every file as if it had no state.
class ScanState {
public:
    using Digest = std::array<quint8, 20>;

    struct Entry {
        FileStamp stamp;
        Digest digest {};
    };

    // How a load went. Anything but Loaded leaves the state empty.
    enum class LoadResult {
        Loaded,
        Missing,
        NotRegular, // a link, a folder, a pipe, or not readable
        TooLarge,
        ForeignVersion,
        OtherFolder,
        Damaged, // empty, truncated, altered or not a state file at all
    };

    static const QString FileName;
    static constexpr int Version = 1;

    // The state file of the game folder, and the folder's identity as the file records it:
    // its absolute path. pathToUpdate is the setting's form (backslashes, maybe relative).
    static QString StatePath(const QString &pathToUpdate);
    static QString FolderIdentity(const QString &pathToUpdate);

    // Reads the state file, opened once and not through a link. A file larger than maxBytes is
    // not read: the manifest bounds what a state of its game can hold. Entries whose path
    // would leave the game folder are dropped. fileBytes, when given, takes the file's size
    // once it is known.
    LoadResult Load(const QString &stateFile, const QString &folderIdentity, qint64 maxBytes,
                    qint64 *fileBytes = nullptr);
    // Writes the state beside stateFile under a fresh name of its own and renames it over the
    // state file: a reader finds the old state or the new one, never a mix. Whatever stands at
    // the state file's name (a link, a pipe, an empty folder) is replaced, not followed; a
    // folder with something in it makes the save fail. What killed runs left beside it goes.
    bool Save(const QString &stateFile, const QString &folderIdentity) const;
    QByteArray Serialized(const QString &folderIdentity) const;

    // True when the file described by `now` is known to hold bytes whose SHA-1 is the key:
    // the path's record has exactly that stamp, the stamp is older than the state file, and
    // its digest equals the key (40 hex digits, either case).
    bool IsUpToDate(const QString &relativePath, const FileStamp &now, const QString &key) const;
    bool Vouches(const Entry &entry, const FileStamp &now, const QString &key) const;
    const Entry *Find(const QString &relativePath) const;
    // The same, looking first at one place: the state of an unchanged game lists its files in
    // the manifest's order, and the place a file is expected at is read in sequence, while a
    // lookup by hash lands anywhere in memory.
    const Entry *Find(const QString &relativePath, qsizetype expectedPlace) const;
    // The place of an entry that Find returned in Paths(), and the entry at a place.
    qsizetype PlaceOf(const Entry &entry) const { return qsizetype(&entry - values.data()); }
    const Entry &EntryAt(qsizetype place) const { return values[std::size_t(place)]; }

    // Adds or replaces the record of a path; a new path goes last. The digest is hex text.
    void Record(const QString &relativePath, const FileStamp &stamp, const QByteArray &digestHex);
    void Record(const QString &relativePath, const Entry &entry);

    // Paths as recorded ("/"-separated), in the order they were first recorded.
    const QList<QString> &Paths() const { return order; }
    qsizetype size() const { return order.size(); }
    void Reserve(qsizetype count);
    bool isEmpty() const { return order.isEmpty(); }

    // The form a relative path takes here: the manifest's backslashes become slashes.
    static QString Normalized(const QString &relativePath);
    static bool DigestFromHex(QByteArrayView hex, Digest &digest);

private:
    bool Parse(const QByteArray &bytes, const QString &folderIdentity, LoadResult &result);

    // One slot of the index: a path's hash and its place in order. Paths share long prefixes,
    // and a table that compares the strings at every probe (QHash) spent a quarter of the
    // load of 200,000 records there; the hash kept here spares nearly every comparison.
    struct Slot {
        quint64 hash = 0;
        qsizetype index = -1; // -1: empty
    };
    static quint64 PathHash(QStringView relativePath);
    // The recorded path equals the relative path with its backslashes read as slashes.
    static bool SamePath(const QString &recorded, QStringView relativePath);
    qsizetype IndexOf(QStringView relativePath, quint64 hash) const;
    // Adds a path not recorded yet; false when it is.
    bool Add(const QString &path, const Entry &entry);
    // Indexes every path at once, after a load that appended them unindexed: one table of the
    // final size instead of one that doubles every few thousand paths. False for a path twice,
    // or for paths that crowd into one run of more than MaxProbeRun slots.
    bool IndexAll();
    static constexpr std::size_t MaxProbeRun = 4096;
    void Grow(std::size_t slotCount);

    QList<QString> order;
    std::vector<Entry> values; // values[i] is the record of order[i]
    std::vector<Slot> index; // open addressing, a power of two, at most half full
    // The loaded file's own modification time. A file changed in the same tick of the file
    // system's clock as its stamp was taken shows the same change time: only stamps older than
    // the state file prove anything.
    qint64 writtenAt = 0;
};
