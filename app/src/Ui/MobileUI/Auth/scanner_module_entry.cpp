// The phone scanner module's one export. Built into the module and into the tests that use
// the scanner directly; the program loads the module when the phone layout needs it.
#include "Ui/MobileUI/Auth/frame_source.h"
#include "Ui/MobileUI/Auth/scanner_entry.h"

extern "C" Q_DECL_EXPORT const ScannerEntry *presentiaScannerEntry()
{
    static const ScannerEntry entry{&FrameSource::fromSetting, &readCodes};
    return &entry;
}
