#pragma once
#include <QtGlobal>

#include <memory>
#include <optional>
#include <string>

// What the backend needs of the session, and nothing more: the bearer token of whoever is
// signed in, a mark that changes whenever a session begins or ends, and what to do when the
// service no longer accepts a session.
class SessionAccess {
public:
    virtual ~SessionAccess() = default;

    // The signed-in session's bearer token; none while nobody is signed in.
    virtual std::optional<std::string> token() const = 0;
    // Changes with every session that begins or ends; a request keeps the value it was made under.
    virtual quint64 generation() const = 0;
    // The service answered "Unauthenticated." to a request made under `generation`. Ends that
    // session when it is still the current one; a later session is left alone.
    virtual void unauthenticated(quint64 generation) = 0;

    // Lets a request that outlives the session holder (the end of the run) notice it is gone.
    std::weak_ptr<const int> lifetime() const { return _lifetime; }

private:
    std::shared_ptr<const int> _lifetime = std::make_shared<const int>(0);
};

// The session a request was made under.
struct RequestSession {
    SessionAccess *access = nullptr; // none: the request belongs to no session that can end
    std::weak_ptr<const int> alive;  // the holder behind `access`
    quint64 generation = 0;

    static RequestSession of(SessionAccess &access) { return {&access, access.lifetime(), access.generation()}; }
    static RequestSession detached() { return {}; }

    // The session the request was made under is still the one signed in. A holder that is
    // gone holds no session.
    bool current() const { return !access || (!alive.expired() && access->generation() == generation); }
    void unauthenticated() const
    {
        if (access && !alive.expired())
            access->unauthenticated(generation);
    }
};
