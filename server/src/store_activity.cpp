#include "store.h"

namespace presentia::server {

std::vector<ScreenEventRow> Store::screenEventsAround(std::int64_t user, TimePoint from, TimePoint to)
{
    return read([&](sql::Connection &db) {
        std::vector<ScreenEventRow> out;
        auto before = db.prepare("SELECT id, user_id, screen_on, at FROM screen_events"
                                 " WHERE user_id = ? AND at < ? ORDER BY at DESC, id DESC LIMIT 1");
        before.bind(1, user).bind(2, toMillis(from));
        if (before.step())
            out.push_back({before.integer(0), before.integer(1), before.integer(2) != 0, fromMillis(before.integer(3))});
        auto within = db.prepare("SELECT id, user_id, screen_on, at FROM screen_events"
                                 " WHERE user_id = ? AND at >= ? AND at < ? ORDER BY at, id");
        within.bind(1, user).bind(2, toMillis(from)).bind(3, toMillis(to));
        while (within.step())
            out.push_back({within.integer(0), within.integer(1), within.integer(2) != 0, fromMillis(within.integer(3))});
        return out;
    });
}

} // namespace presentia::server
