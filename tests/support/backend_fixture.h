#pragma once
// A signed-in program talking to a scripted HTTPS peer: a real store on a temporary folder,
// the settings pointing both services at the peer, one provider container with a session.
#include "Models/User/user_model.h"
#include "Providers/UserProvider/user_provider.h"
#include "Providers/provider_container.h"
#include "support/https_peer.h"
#include "support/temp_store.h"

#include <memory>

inline UserModel testSession(std::string token = "tok-secret-7", qint64 id = 7)
{
    return UserModel{std::move(token), User{Number(id), "ann@example.com", "Ann", "Bob"}};
}

struct BackendFixture {
    TempStore store;
    std::unique_ptr<HttpsPeer> peer = std::make_unique<HttpsPeer>();
    std::unique_ptr<ProviderContainer> container = std::make_unique<ProviderContainer>();

    BackendFixture()
    {
        store.install();
        pointServicesAt(*peer);
    }

    // Sets the session without starting the activity monitor.
    void signIn(const UserModel &user = testSession()) { container->userProvider().setState(user); }
    bool signedIn() const { return container->userProvider().state().has_value(); }
    int pageIndex() const { return container->indexP().state(); }
};
