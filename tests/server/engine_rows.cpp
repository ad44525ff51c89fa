/*
 * Adds one data row per engine and hands out a new database location on each call: SQLite paths
 * are numbered by one counter for the whole process, PostgreSQL databases come from the shared
 * cluster.
 */
#include "engine_rows.h"

#include "pg_cluster.h"

#include <atomic>

namespace presentia::server::testing {

void engineRows()
{
    QTest::addColumn<QString>("engine");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

sql::Target freshDatabase(const QString &engine, const QString &folder, std::string *why)
{
    static std::atomic<int> files = 0;
    if (engine == QLatin1String("sqlite"))
        return {sql::Engine::SQLite, (folder + QStringLiteral("/db%1.sqlite").arg(++files)).toStdString()};
    auto *cluster = PgCluster::shared(why);
    if (!cluster)
        return {};
    return sql::parseTarget(cluster->createDatabase());
}

} // namespace presentia::server::testing
