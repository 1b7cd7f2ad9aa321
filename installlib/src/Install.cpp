// Export Install: applies "install.rtp" from the current folder inside the progress dialog.
#include "ProgressDialog.h"

extern "C" LONG Install()
{
    return ShowProgressDialog();
}
