// The service's form reading: multipart and URL-encoded body parsing, then every accessor of
// Form over the field names the service asks for and those sent. Input: one byte choosing the
// content type, then the body.
#include "forms.h"
#include "request.h"

#include "../fuzz_check.h"

#include <cstdint>
#include <set>
#include <string>

namespace {

using presentia::server::Form;
using presentia::server::HttpError;

// Saved multipart inputs must use this same text in their delimiter lines; changing it would stop
// them from splitting into parts.
const char *const kBoundary = "fuzzboundary";

const std::set<std::string> &knownNames()
{
    static const std::set<std::string> names{
        "userKey", "laptopID", "version", "time", "type",    "date",   "reason",      "start_date", "end_date", "from",
        "to",      "month",    "year",    "os",   "user_id", "status", "app_version", "file[]",     ""};
    return names;
}

// Each accessor has its own try block, so a refusal by one does not skip the others. Only
// HttpError is tolerated; another exception type escapes and counts as a crash.
void exercise(const Form &form, const std::string &name)
{
    try {
        if (const auto t = form.text(name)) {
            // The cast matters where char is signed: the UTF-8 byte 0xC3 is 195 unsigned but -61
            // signed, which would wrongly fail the test against 0x20.
            for (char c : *t)
                FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
            FUZZ_CHECK(presentia::server::isValidUtf8(*t));
        }
    } catch (const HttpError &) {}
    try {
        (void)form.text(name, true);
    } catch (const HttpError &) {}
    try {
        (void)form.required(name, 8, true);
    } catch (const HttpError &) {}
    try {
        (void)form.optional(name, 8);
    } catch (const HttpError &) {}
    try {
        const auto n = form.requiredInteger(name, -5, 100000);
        FUZZ_CHECK(n >= -5 && n <= 100000);
    } catch (const HttpError &) {}
    // Outside any try block, so listing files must not throw, even for a name that was never sent.
    for (const auto &f : form.files(name))
        (void)f.content.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Without a first byte there is no type to choose, and size - 1 below would wrap around.
    if (size < 1)
        return 0;
    std::string type;
    // The remainder keeps every byte value usable: '1' is 49, and 49 % 4 = 1 picks the quoted
    // boundary.
    switch (data[0] % 4) {
    case 0:
        type = std::string("multipart/form-data; boundary=") + kBoundary;
        break;
    case 1:
        type = std::string("multipart/form-data; boundary=\"") + kBoundary + "\"";
        break;
    case 2:
        type = "application/x-www-form-urlencoded";
        break;
    default:
        type = "text/plain";
        break;
    }
    presentia::server::Request request;
    request.method = "POST";
    request.path = request.target = "/form";
    request.headers = {{"Host", "localhost"}, {"Content-Type", type}};
    // Copied by length, so zero bytes survive; a one-byte input gives an empty body.
    request.body.assign(reinterpret_cast<const char *>(data) + 1, size - 1);
    try {
        const Form form = Form::read(request);
        // A copy, so names sent in one input do not pile up in the static set and affect later
        // runs.
        std::set<std::string> names = knownNames();
        for (const auto &name : form.names())
            names.insert(name);
        for (const auto &name : names)
            exercise(form, name);
    } catch (const HttpError &e) {
        // Refusals inside exercise are caught there, so this mainly judges the reading of the
        // body.
        FUZZ_CHECK(e.status() == 400 || e.status() == 415);
    }
    return 0;
}
