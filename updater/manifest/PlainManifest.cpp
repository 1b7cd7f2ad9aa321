#include "PlainManifest.h"

#include <cstring>

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsNameStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsNameChar(char c)
{
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The length of the well-formed UTF-8 sequence that starts at text[at] (a byte of 0x80 or
// more), when it encodes a character that XML surely allows: 0 for a stray or missing
// continuation byte, an overlong form, a surrogate, beyond U+10FFFF, and for the characters
// that the XML reader may refuse or treat apart (C1 controls, noncharacters).
int CharacterLength(QByteArrayView text, qsizetype at)
{
    const auto byte = [&](qsizetype i) { return at + i < text.size() ? quint8(text[at + i]) : 0; };
    const quint8 lead = byte(0);
    const auto continues = [&](int count) {
        for (int i = 1; i <= count; ++i) {
            if ((byte(i) & 0xC0) != 0x80)
                return false;
        }
        return true;
    };
    if (lead >= 0xC2 && lead <= 0xDF)
        return continues(1) && (lead > 0xC2 || byte(1) >= 0xA0) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continues(2))
            return 0;
        const char32_t c = char32_t(lead & 0x0F) << 12 | char32_t(byte(1) & 0x3F) << 6
            | char32_t(byte(2) & 0x3F);
        // U+FEFF is an ordinary character inside a value, but the UTF-8 decoder drops it at
        // the start of one: such documents are left to the XML reader.
        return c < 0x800 || (c >= 0xD800 && c <= 0xDFFF) || (c >= 0xFDD0 && c <= 0xFDEF)
                || c == 0xFEFF || c >= 0xFFFE
            ? 0
            : 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continues(3))
            return 0;
        const char32_t c = char32_t(lead & 0x07) << 18 | char32_t(byte(1) & 0x3F) << 12
            | char32_t(byte(2) & 0x3F) << 6 | char32_t(byte(3) & 0x3F);
        return c < 0x10000 || c > 0x10FFFF || (c & 0xFFFE) == 0xFFFE ? 0 : 4;
    }
    return 0;
}

// The five entities XML predefines, and what they stand for.
constexpr struct {
    const char *name;
    char replacement;
} Entities[] = {{"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};

// The length of the entity reference at text[at] ('&'), 0 when it is none of the five.
qsizetype EntityLength(QByteArrayView text, qsizetype at, char *replacement)
{
    const QByteArrayView rest = text.sliced(at + 1);
    for (const auto &entity : Entities) {
        if (rest.startsWith(entity.name)) {
            *replacement = entity.replacement;
            return qsizetype(std::strlen(entity.name)) + 1;
        }
    }
    return 0;
}

} // namespace

void PlainManifest::SkipBlanks()
{
    while (at < text.size() && IsBlank(text[at]))
        ++at;
}

bool PlainManifest::ReadName(QByteArrayView &name)
{
    const qsizetype start = at;
    if (at >= text.size() || !IsNameStart(text[at]))
        return false;
    while (at < text.size() && IsNameChar(text[at]))
        ++at;
    name = text.sliced(start, at - start);
    return true;
}

// A quoted value. Blanks other than the space would be normalised by the XML reader, a
// character reference decoded: both are left to it.
bool PlainManifest::ReadValue(Attribute &attribute)
{
    if (at >= text.size() || (text[at] != '"' && text[at] != '\''))
        return false;
    const char quote = text[at++];
    const qsizetype start = at;
    attribute.entities = false;
    if (walk == Walk::Walking) {
        // Check has judged every value of the document already: only its end is looked for.
        const qsizetype end = text.indexOf(quote, at);
        if (end < 0)
            return false;
        attribute.value = text.sliced(start, end - start);
        attribute.entities = attribute.value.contains('&');
        at = end + 1;
        return true;
    }
    while (at < text.size() && text[at] != quote) {
        const quint8 c = quint8(text[at]);
        if (c == '<' || c < 0x20 || c == 0x7F)
            return false;
        if (c == '&') {
            char replacement = 0;
            const qsizetype length = EntityLength(text, at, &replacement);
            if (length == 0)
                return false;
            attribute.entities = true;
            at += length;
        } else if (c >= 0x80) {
            const int length = CharacterLength(text, at);
            if (length == 0)
                return false;
            at += length;
        } else {
            ++at;
        }
    }
    if (at >= text.size())
        return false;
    attribute.value = text.sliced(start, at - start);
    ++at;
    return true;
}

// Attributes up to the tag's end: at least one blank before each, "=" between blanks, no name
// twice. Names beginning with "xml" (namespaces among them) are left to the XML reader.
bool PlainManifest::ReadAttributes(Tag &tag)
{
    tag.count = 0;
    for (;;) {
        const qsizetype before = at;
        SkipBlanks();
        if (at >= text.size())
            return false;
        if (text[at] == '>') {
            ++at;
            return true;
        }
        if (text[at] == '/') {
            tag.empty = true;
            ++at;
            return at < text.size() && text[at++] == '>';
        }
        if (at == before || tag.count == MaxAttributes)
            return false;
        Attribute &attribute = tag.attributes[tag.count];
        if (!ReadName(attribute.name)
            || attribute.name.first(qMin<qsizetype>(3, attribute.name.size()))
                    .compare("xml", Qt::CaseInsensitive)
                == 0)
            return false;
        SkipBlanks();
        if (at >= text.size() || text[at++] != '=')
            return false;
        SkipBlanks();
        if (!ReadValue(attribute))
            return false;
        if (walk != Walk::Walking && Find(tag, attribute.name))
            return false; // redefined: an error for the XML reader
        ++tag.count;
    }
}

const PlainManifest::Attribute *PlainManifest::Find(const Tag &tag, QByteArrayView name)
{
    for (int i = 0; i < tag.count; ++i) {
        if (tag.attributes[i].name == name)
            return &tag.attributes[i];
    }
    return nullptr;
}

// Blanks, then a start or end tag, or the end of the document. Any other character data,
// markup or fault is no plain manifest.
PlainManifest::Step PlainManifest::NextTag(Tag &tag)
{
    SkipBlanks();
    if (at >= text.size())
        return Step::End;
    if (text[at] != '<')
        return Step::Fault;
    ++at;
    tag.end = at < text.size() && text[at] == '/';
    tag.empty = false;
    tag.count = 0;
    if (tag.end)
        ++at;
    if (!ReadName(tag.name))
        return Step::Fault;
    if (tag.end) {
        SkipBlanks();
        return at < text.size() && text[at++] == '>' ? Step::Tag : Step::Fault;
    }
    return ReadAttributes(tag) ? Step::Tag : Step::Fault;
}

// <?xml version="1.0" encoding="UTF-8"?> at the very start, encoding optional, either quote.
bool PlainManifest::SkipDeclaration()
{
    at = 0;
    if (!text.startsWith("<?xml") || text.size() < 6 || !IsBlank(text[5]))
        return !text.startsWith("<?") && !text.startsWith("\xEF\xBB\xBF");
    at = 5;
    Attribute attribute;
    const auto pseudo = [&](const char *name) {
        const qsizetype before = at;
        SkipBlanks();
        QByteArrayView read;
        if (at == before || !ReadName(read) || read != name)
            return false;
        SkipBlanks();
        if (at >= text.size() || text[at++] != '=')
            return false;
        SkipBlanks();
        return ReadValue(attribute);
    };
    if (!pseudo("version") || attribute.value != "1.0")
        return false;
    const qsizetype afterVersion = at;
    if (!pseudo("encoding"))
        at = afterVersion;
    else if (attribute.value.compare("UTF-8", Qt::CaseInsensitive) != 0)
        return false;
    SkipBlanks();
    if (!text.sliced(at).startsWith("?>"))
        return false;
    at += 2;
    return true;
}

bool PlainManifest::Check()
{
    walk = Walk::Unstarted;
    if (!SkipDeclaration())
        return false;
    // Only the names of open elements are kept; a document nested deeper than this is left
    // to the XML reader.
    constexpr std::size_t MaxDepth = 1024;
    std::vector<QByteArrayView> open;
    bool rootSeen = false;
    Tag tag;
    for (;;) {
        const Step step = NextTag(tag);
        if (step == Step::End)
            return rootSeen && open.empty();
        if (step == Step::Fault)
            return false;
        if (tag.end) {
            if (open.empty() || open.back() != tag.name)
                return false;
            open.pop_back();
            continue;
        }
        if (open.empty()) {
            // One root, named Root: a document of another root lists nothing, and a second
            // element after it is a fault. Both are the XML reader's to tell.
            if (rootSeen || tag.name != "Root")
                return false;
            rootSeen = true;
        }
        if (!tag.empty) {
            if (open.size() == MaxDepth)
                return false;
            open.push_back(tag.name);
        }
    }
}

QString PlainManifest::Joined(const Attribute &prefix, const Attribute &name)
{
    const auto ascii = [](const Attribute &attribute) {
        if (attribute.entities)
            return false;
        for (const char c : attribute.value) {
            if (quint8(c) >= 0x80)
                return false;
        }
        return true;
    };
    if (!ascii(prefix) || !ascii(name))
        return Decoded(prefix) + Decoded(name);
    QString joined(prefix.value.size() + name.value.size(), Qt::Uninitialized);
    QChar *out = joined.data();
    for (const QByteArrayView part : {prefix.value, name.value}) {
        for (const char c : part)
            *out++ = QLatin1Char(c);
    }
    return joined;
}

QString PlainManifest::Decoded(const Attribute &attribute)
{
    if (!attribute.entities)
        return QString::fromUtf8(attribute.value);
    QByteArray bytes;
    bytes.reserve(attribute.value.size());
    for (qsizetype i = 0; i < attribute.value.size(); ++i) {
        char replacement = attribute.value[i];
        if (replacement == '&')
            i += EntityLength(attribute.value, i, &replacement) - 1;
        bytes += replacement;
    }
    return QString::fromUtf8(bytes);
}

bool PlainManifest::NextFile(SFile *record)
{
    RawFile file;
    if (!NextRawFile(&file))
        return false;
    Decode(file, record);
    return true;
}

void PlainManifest::Decode(const RawFile &file, SFile *record)
{
    *record = SFile();
    record->relativePath = Joined(file.prefix, file.hasName ? file.name : Attribute());
    record->key = file.hasKey ? Decoded(file.key) : QString();
    if (file.hasSize)
        SetSizeFromText(*record, Decoded(file.size));
}

bool PlainManifest::NextRawFile(RawFile *file)
{
    if (walk == Walk::Unstarted)
        walk = SkipDeclaration() ? Walk::Walking : Walk::Done;
    Tag tag;
    while (walk == Walk::Walking && NextTag(tag) == Step::Tag) {
        if (tag.end)
            continue;
        if (tag.name == "Directory") {
            if (const Attribute *name = Find(tag, "Name"))
                prefix = *name;
        } else if (tag.name == "File") {
            const auto take = [&tag](const char *name, Attribute &value) {
                const Attribute *found = Find(tag, name);
                value = found ? *found : Attribute();
                return found != nullptr;
            };
            file->prefix = prefix;
            file->hasName = take("Name", file->name);
            file->hasKey = take("Key", file->key);
            file->hasSize = take("Size", file->size);
            return true;
        }
    }
    walk = Walk::Done;
    return false;
}
