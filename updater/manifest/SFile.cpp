#include "SFile.h"

void RegisterSFileList()
{
    qRegisterMetaType<QList<SFile>>("QList<SFile>");
}
