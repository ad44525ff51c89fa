#include "mail/mail_queue.h"

#include "schema.h"

namespace presentia::server {

std::vector<sql::Migration> mailMigrations()
{
    // `mail_key` makes a message that must go once (a day's digest) unique across restarts
    // and processes.
    return {
        {1, "CREATE TABLE IF NOT EXISTS mail_queue("
            "id INTEGER PRIMARY KEY, recipient TEXT NOT NULL, subject TEXT NOT NULL, body TEXT NOT NULL, "
            "mail_key TEXT UNIQUE, created_at INTEGER NOT NULL, next_attempt_at INTEGER NOT NULL, "
            "attempts INTEGER NOT NULL DEFAULT 0, sent_at INTEGER, failed_at INTEGER, "
            "last_error TEXT NOT NULL DEFAULT '');\n"
            "CREATE INDEX IF NOT EXISTS mail_queue_due ON mail_queue(next_attempt_at) "
            "WHERE sent_at IS NULL AND failed_at IS NULL;\n"},
    };
}

namespace mail {

namespace {

const char *const kMailColumns =
    "id, recipient, subject, body, attempts, created_at, sent_at, failed_at, last_error, next_attempt_at";

QueuedMail readMail(const sql::Statement &st)
{
    QueuedMail m;
    m.id = st.integer(0);
    m.recipient = st.text(1);
    m.subject = st.text(2);
    m.body = st.text(3);
    m.attempts = int(st.integer(4));
    m.createdAt = fromMillis(st.integer(5));
    if (!st.isNull(6))
        m.sentAt = fromMillis(st.integer(6));
    if (!st.isNull(7))
        m.failedAt = fromMillis(st.integer(7));
    m.lastError = st.text(8);
    return m;
}

} // namespace

bool enqueue(Store &store, const std::string &recipient, const std::string &subject, const std::string &body,
             const std::optional<std::string> &key, TimePoint now)
{
    return enqueue(store, recipient, subject, body, key, now, now);
}

bool dropUnsent(Store &store, const std::string &key)
{
    return store.transact([&](sql::Connection &db) {
        db.prepare("DELETE FROM mail_queue WHERE mail_key = ? AND sent_at IS NULL").bind(1, key).run();
        return db.changes() > 0;
    });
}

bool enqueue(Store &store, const std::string &recipient, const std::string &subject, const std::string &body,
             const std::optional<std::string> &key, TimePoint now, TimePoint due)
{
    return store.transact([&](sql::Connection &db) {
        auto st = db.prepare("INSERT INTO mail_queue(recipient, subject, body, mail_key, created_at, next_attempt_at)"
                             " VALUES(?, ?, ?, ?, ?, ?) ON CONFLICT(mail_key) DO NOTHING");
        st.bind(1, recipient).bind(2, subject).bind(3, body).bind(4, key);
        st.bind(5, toMillis(now)).bind(6, toMillis(due)).run();
        return db.changes() > 0;
    });
}

std::vector<QueuedMail> takeDue(Store &store, TimePoint now, std::chrono::milliseconds lease, size_t limit)
{
    return store.transact([&](sql::Connection &db) {
        std::vector<std::pair<QueuedMail, std::int64_t>> due;
        {
            auto st = db.prepare(std::string("SELECT ") + kMailColumns
                                 + " FROM mail_queue WHERE sent_at IS NULL AND failed_at IS NULL"
                                   " AND next_attempt_at <= ? ORDER BY next_attempt_at, id LIMIT ?");
            st.bind(1, toMillis(now)).bind(2, std::int64_t(limit));
            while (st.step())
                due.emplace_back(readMail(st), st.integer(9));
        }
        std::vector<QueuedMail> taken;
        for (auto &[m, was] : due) {
            // Another sender that took it first moved its time on.
            db.prepare("UPDATE mail_queue SET next_attempt_at = ?, attempts = attempts + 1"
                       " WHERE id = ? AND next_attempt_at = ? AND sent_at IS NULL")
                .bind(1, toMillis(now + lease))
                .bind(2, m.id)
                .bind(3, was)
                .run();
            if (db.changes() > 0) {
                ++m.attempts;
                taken.push_back(std::move(m));
            }
        }
        return taken;
    });
}

void markSent(Store &store, std::int64_t id, TimePoint now)
{
    store.transact([&](sql::Connection &db) {
        db.prepare("UPDATE mail_queue SET sent_at = ?, last_error = '' WHERE id = ?")
            .bind(1, toMillis(now))
            .bind(2, id)
            .run();
    });
}

void retryAt(Store &store, std::int64_t id, TimePoint when, const std::string &error)
{
    store.transact([&](sql::Connection &db) {
        db.prepare("UPDATE mail_queue SET next_attempt_at = ?, last_error = ? WHERE id = ? AND sent_at IS NULL")
            .bind(1, toMillis(when))
            .bind(2, error)
            .bind(3, id)
            .run();
    });
}

void markFailed(Store &store, std::int64_t id, TimePoint now, const std::string &error)
{
    store.transact([&](sql::Connection &db) {
        db.prepare("UPDATE mail_queue SET failed_at = ?, last_error = ? WHERE id = ? AND sent_at IS NULL")
            .bind(1, toMillis(now))
            .bind(2, error)
            .bind(3, id)
            .run();
    });
}

std::optional<TimePoint> nextDue(Store &store)
{
    return store.transact([&](sql::Connection &db) -> std::optional<TimePoint> {
        auto st = db.prepare("SELECT MIN(next_attempt_at) FROM mail_queue WHERE sent_at IS NULL AND failed_at IS NULL");
        if (!st.step() || st.isNull(0))
            return std::nullopt;
        return fromMillis(st.integer(0));
    });
}

std::vector<QueuedMail> allMail(Store &store)
{
    return store.transact([&](sql::Connection &db) {
        auto st = db.prepare(std::string("SELECT ") + kMailColumns + " FROM mail_queue ORDER BY id DESC");
        std::vector<QueuedMail> out;
        while (st.step())
            out.push_back(readMail(st));
        return out;
    });
}

} // namespace mail
} // namespace presentia::server
