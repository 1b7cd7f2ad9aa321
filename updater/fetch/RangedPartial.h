#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <vector>

// What a big file fetched in several ranges at once has received so far, kept between
// attempts and runs so that the next one asks only for the stretches still missing:
// "<name>.ranges" is as long as the file, each range's bytes at their place and holes where
// nothing came yet; "<name>.ranges.state" names the manifest's Key and size and, per range,
// where it starts and ends and how many bytes from its start are in place.
//
// The state never runs ahead of the bytes: it is recorded after they are written, so a kill
// at any moment leaves a state that claims at most what the file holds. The state is checked
// whole (a digest of its text, ranges that cover the file once, in order) and anything else
// is dropped, so the file is fetched afresh; the bytes themselves are still checked against
// the Key before they replace the target.
class RangedPartial {
public:
    struct Stretch {
        qint64 from = 0;
        qint64 end = 0; // one past the last byte
        qint64 done = 0; // bytes in place from `from` on
        bool complete() const { return done == end - from; }
    };
    // A reader's bound: ranges are few, so a state is a few hundred bytes.
    static constexpr int MaximumStretches = 16;

    // `base` is the partial file's name without its suffix (PartialFile::basePath).
    RangedPartial(const QString &base, const QString &key, qint64 size);
    ~RangedPartial();
    RangedPartial(const RangedPartial &) = delete;
    RangedPartial &operator=(const RangedPartial &) = delete;

    // Opens what an earlier attempt kept when its state is sound and names this file; false
    // (and the files dropped) otherwise.
    bool OpenKept();
    // Makes the file anew, as long as the file and empty, split into these stretches.
    bool Create(const std::vector<Stretch> &stretches);
    const std::vector<Stretch> &stretches() const { return kept; }
    qint64 doneBytes() const;
    QFile &file() { return data; }

    // Records how far each range got. Between two records at least RecordInterval bytes
    // arrive, unless `now`; a state that cannot be written is dropped.
    void Record(const std::vector<Stretch> &stretches, bool now = false);
    // Records and closes, for a later attempt.
    void Keep(const std::vector<Stretch> &stretches);
    void Drop();

    QString dataPath() const { return basePath + QStringLiteral(".ranges"); }
    QString statePath() const { return basePath + QStringLiteral(".ranges.state"); }

    // The bytes that an earlier attempt's ranges hold for this file; 0 when none or when
    // its state is not sound.
    static qint64 HeldBytes(const QString &base, const QString &key, qint64 size);

private:
    static constexpr qint64 RecordInterval = 4 << 20;
    QByteArray StateText(const std::vector<Stretch> &stretches) const;
    bool ParseState(const QByteArray &text, std::vector<Stretch> *stretches) const;
    bool WriteState();

    QString basePath;
    QByteArray key;
    qint64 size = 0;
    QFile data;
    QFile state;
    std::vector<Stretch> kept;
    qint64 recordedDone = 0;
};
