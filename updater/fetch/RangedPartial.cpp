/*
 * Keeps a partly fetched file beside a small text state that says how far each range got, so that
 * a later attempt can resume. OpenKept or Create comes first and, on success, leaves both files
 * open. Record then rewrites the state from the stretches it is given, and Keep or Drop ends the
 * attempt. StateText and ParseState are a pair: a state is accepted only when writing out what was
 * read gives the same text again.
 */
#include "RangedPartial.h"

#include "OpenFile.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QList>

namespace {

constexpr char StateMagic[] = "zey.updater ranges 1\n";
constexpr char CheckLabel[] = "check: ";

// Fixed-width numbers: a state always has the same length for the same ranges, so it is
// rewritten in place and never leaves the tail of a longer one behind.
QByteArray Number(qint64 value)
{
    // 4096 becomes sixteen zeros and "4096". The largest qint64 has 19 digits, so no size or
    // offset outgrows the width.
    return QByteArray::number(value).rightJustified(20, '0');
}

QByteArray CheckOf(const QByteArray &text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex();
}

QByteArray ReadState(const QString &path)
{
    QFile file;
    // A range line takes 70 bytes, so sixteen of them take 1120, well within the limit. The empty
    // result has no check line, and ParseState refuses it.
    return OpenOldCopy(file, path) && file.size() <= 4096 ? file.read(4096) : QByteArray();
}

} // namespace

RangedPartial::RangedPartial(const QString &base, const QString &fileKey, qint64 fileSize)
    : basePath(base)
    , key(fileKey.toUpper().toLatin1())
    , size(fileSize)
{
}

RangedPartial::~RangedPartial()
{
    data.close();
    state.close();
}

qint64 RangedPartial::doneBytes() const
{
    qint64 total = 0;
    for (const Stretch &stretch : kept)
        total += stretch.done;
    return total;
}

QByteArray RangedPartial::StateText(const std::vector<Stretch> &stretches) const
{
    QByteArray text = QByteArray(StateMagic) + "key: " + key + "\nsize: " + Number(size) + '\n';
    for (const Stretch &stretch : stretches)
        text += "range: " + Number(stretch.from) + ' ' + Number(stretch.end) + ' '
            + Number(stretch.done) + '\n';
    return text + CheckLabel + CheckOf(text) + '\n';
}

bool RangedPartial::ParseState(const QByteArray &text, std::vector<Stretch> *stretches) const
{
    const qsizetype check = text.lastIndexOf(CheckLabel);
    if (check < 0 || text.mid(check) != CheckLabel + CheckOf(text.left(check)) + '\n')
        return false;
    // With two ranges the split gives six pieces, and 6 - 4 = 2.
    const QList<QByteArray> lines = text.left(check).split('\n');
    // magic, key, size, the ranges and the empty text after the last line break
    const qsizetype count = lines.size() - 4;
    if (count < 1 || count > MaximumStretches)
        return false;
    std::vector<Stretch> read;
    qint64 at = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const QList<QByteArray> fields = lines.at(3 + i).split(' ');
        bool ok[3] = {};
        if (fields.size() != 4 || fields.at(0) != "range:")
            return false;
        Stretch stretch {fields.at(1).toLongLong(&ok[0]), fields.at(2).toLongLong(&ok[1]),
                         fields.at(3).toLongLong(&ok[2])};
        // Each range must start where the one before ended: for 100 bytes, 0-60 and 60-100 pass,
        // while a second range from 50 or 61 is refused.
        if (!ok[0] || !ok[1] || !ok[2] || stretch.from != at || stretch.end <= stretch.from
            || stretch.done < 0 || stretch.done > stretch.end - stretch.from)
            return false;
        at = stretch.end;
        read.push_back(stretch);
    }
    // The loop never looks at the magic, key and size lines; comparing with the rebuilt text
    // checks them.
    if (at != size || text != StateText(read))
        return false; // another file's state, or one that names other ranges than it holds
    *stretches = std::move(read);
    return true;
}

bool RangedPartial::OpenKept()
{
    std::vector<Stretch> read;
    const QFileInfo info(dataPath());
    // The size is asked again from the opened file, since the name may have come to mean another
    // one after the first look.
    if (ParseState(ReadState(statePath()), &read) && !info.isSymLink() && info.isFile()
        && info.size() == size && OpenOwnFile(data, dataPath(), false)
        && OpenOwnFile(state, statePath(), false) && data.size() == size) {
        kept = std::move(read);
        // Counting from what is already held makes the first RecordInterval measure new bytes
        // only.
        recordedDone = doneBytes();
        return true;
    }
    Drop();
    return false;
}

bool RangedPartial::Create(const std::vector<Stretch> &stretches)
{
    Drop();
    kept = stretches;
    recordedDone = 0;
    // The state is written last, once the data file has its full length.
    if (OpenOwnFile(data, dataPath(), true) && data.resize(size)
        && OpenOwnFile(state, statePath(), true) && WriteState())
        return true;
    Drop();
    return false;
}

bool RangedPartial::WriteState()
{
    // The number of stretches must stay the same while the state is open: a shorter text would
    // leave old lines behind it, and the state would no longer parse.
    const QByteArray text = StateText(kept);
    // One write of a few hundred bytes at the start: a kill lands before it or after it.
    return state.seek(0) && state.write(text) == text.size();
}

void RangedPartial::Record(const std::vector<Stretch> &stretches, bool now)
{
    // After Drop or Keep there is no open state, and a late call changes nothing.
    if (!state.isOpen())
        return;
    kept = stretches;
    const qint64 done = doneBytes();
    // From 0 recorded bytes, 4194303 are not yet written down and 4194304 are. kept is already up
    // to date either way.
    if (!now && done - recordedDone < RecordInterval)
        return;
    recordedDone = done;
    if (!WriteState())
        Drop();
}

void RangedPartial::Keep(const std::vector<Stretch> &stretches)
{
    Record(stretches, true);
    data.close();
    state.close();
}

void RangedPartial::Drop()
{
    data.close();
    state.close();
    // The state goes first: a kill between the two removals leaves data without a state, which
    // OpenKept does not accept.
    QFile::remove(statePath());
    QFile::remove(dataPath());
    kept.clear();
}

// Reads the state alone: the data file is neither opened nor measured, and nothing is dropped when
// the state is refused.
qint64 RangedPartial::HeldBytes(const QString &base, const QString &key, qint64 size)
{
    RangedPartial partial(base, key, size);
    std::vector<Stretch> read;
    if (!partial.ParseState(ReadState(partial.statePath()), &read))
        return 0;
    partial.kept = std::move(read);
    return partial.doneBytes();
}
