#include "Ui/MobileUI/Auth/scanner_entry.h"
#include "Support/logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibrary>

// Defined only where the scanner's code is linked in; a null address elsewhere.
extern "C" const ScannerEntry *presentiaScannerEntry() __attribute__((weak));

namespace {
using EntryFunction = const ScannerEntry *(*)();

const ScannerEntry *entryOf(QLibrary &library)
{
    // Kept loaded for the rest of the run: its classes live in the frame sources handed out.
    library.setLoadHints(QLibrary::PreventUnloadHint);
    if (!library.load())
        return nullptr;
    auto entry = reinterpret_cast<EntryFunction>(library.resolve(kScannerEntrySymbol));
    return entry ? entry() : nullptr;
}
} // namespace

const ScannerEntry *loadScannerModule(const QString &path)
{
    QLibrary library(path);
    const ScannerEntry *entry = entryOf(library);
    if (entry)
        qCInfo(lcUi).noquote() << "The phone scanner is loaded from" << QDir::toNativeSeparators(library.fileName());
    else
        qCWarning(lcUi).noquote() << "The phone scanner cannot be loaded from" << path << ":" << library.errorString();
    return entry;
}

const ScannerEntry *scannerEntry()
{
    static const ScannerEntry *entry = []() -> const ScannerEntry * {
        if (presentiaScannerEntry)
            return presentiaScannerEntry();
        // Beside the program in the build tree, in the program's private library folder once
        // installed.
        const QString bin = QCoreApplication::applicationDirPath();
        const QStringList places{bin + QStringLiteral("/" PRESENTIA_SCANNER_FILE),
                                 bin + QStringLiteral("/" PRESENTIA_SCANNER_FROM_BIN "/" PRESENTIA_SCANNER_FILE)};
        for (const QString &place : places)
            if (QFile::exists(place))
                return loadScannerModule(place);
        qCWarning(lcUi).noquote() << "The phone scanner is not installed; looked for"
                                  << places.join(QStringLiteral(", "));
        return nullptr;
    }();
    return entry;
}
