/*
 * Turns a Size text into the record's number fields and registers the list type with Qt.
 */
#include "SFile.h"

void RegisterSFileList()
{
    qRegisterMetaType<QList<SFile>>("QList<SFile>");
}

void SetSizeFromText(SFile &record, QStringView text)
{
    bool ok = false;
    const int size = text.toInt(&ok, 10);
    // "3000000000" gives 0 here but 3000000000 in byteSize.
    record.size = ok ? size : 0;
    const qint64 bytes = text.toLongLong(&ok, 10);
    record.byteSize = ok && bytes > 0 ? bytes : 0;
    record.sizeGiven = ok && bytes >= 0;
}
