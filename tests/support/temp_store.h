#pragma once
#include "StorageService/hive_service.h"
#include "support/wait_for.h"

#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <memory>

// A real store on a temporary folder, with its key in a file there.
struct TempStore {
    QTemporaryDir dir;

    // Not yet opened: for code that calls init() itself.
    std::unique_ptr<HiveService> make() const
    {
        return std::make_unique<HiveService>(
            dir.path(), std::make_unique<KeyFileSource>(dir.path() + QStringLiteral("/store.key")));
    }

    std::unique_ptr<HiveService> open() const
    {
        auto store = make();
        waitForTask(store->init());
        return store;
    }

    // Opens a store and makes it the process-wide one.
    HiveService &install() const
    {
        auto store = open();
        HiveService &ref = *store;
        resetStorageServiceForTesting(std::move(store));
        return ref;
    }
};
