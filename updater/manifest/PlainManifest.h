#pragma once

#include "SFile.h"

#include <QByteArrayView>
#include <QString>

#include <vector>

// Reads the File elements of a manifest in the plain form that publishing writes: UTF-8 bytes,
// at most an XML declaration of version 1.0 in UTF-8, then the Root element and below it only
// elements with attributes and blanks between them. The XML reader takes 420 ms to walk the
// 18 MiB manifest of 200,000 entries, more than the whole check may take; this reader 40 ms.
//
// Check decides once whether the document keeps to that form and is well-formed XML; only
// then does NextFile give the records, exactly those the XML reader would. Anything else (a
// comment, a character reference, another encoding, a fault anywhere) is left to the XML
// reader, so no document is read differently here.
class PlainManifest {
public:
    explicit PlainManifest(QByteArrayView document)
        : text(document)
    {
    }

    // True when the whole document is in the plain form and well-formed. Builds no string.
    bool Check();
    // The record of the next File element in document order, with the directory prefix in
    // force; false after the last. Only after Check has returned true.
    bool NextFile(SFile *record);

    struct Attribute {
        QByteArrayView name;
        QByteArrayView value; // as written, between the quotes
        bool entities = false; // holds entity references to replace
    };
    // A File element as written, its values into the document still to be decoded: finding
    // the elements is the part of the walk that must go in order, decoding them is not.
    struct RawFile {
        // The Name of the Directory in force, as written: a view, not a string that every
        // entry of the folder would share and count references to from every thread.
        Attribute prefix;
        Attribute name;
        Attribute key;
        Attribute size;
        bool hasName = false;
        bool hasKey = false;
        bool hasSize = false;
    };
    // The same walk as NextFile, the record made later by Decode; the values point into the
    // document, which must outlive them.
    bool NextRawFile(RawFile *file);
    static void Decode(const RawFile &file, SFile *record);

    static constexpr int MaxAttributes = 16;

private:
    struct Tag {
        QByteArrayView name;
        bool end = false; // </name>
        bool empty = false; // <name/>
        int count = 0;
        Attribute attributes[MaxAttributes];
    };
    enum class Step { Tag, End, Fault };

    bool SkipDeclaration();
    Step NextTag(Tag &tag);
    bool ReadName(QByteArrayView &name);
    bool ReadValue(Attribute &attribute);
    bool ReadAttributes(Tag &tag);
    void SkipBlanks();
    static const Attribute *Find(const Tag &tag, QByteArrayView name);
    static QString Decoded(const Attribute &attribute);
    // The prefix and the name decoded into one string, made in one piece when both are plain
    // ASCII.
    static QString Joined(const Attribute &prefix, const Attribute &name);

    QByteArrayView text;
    qsizetype at = 0;
    enum class Walk { Unstarted, Walking, Done } walk = Walk::Unstarted;
    Attribute prefix;
};
