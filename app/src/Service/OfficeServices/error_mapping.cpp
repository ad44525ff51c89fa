#include "Service/OfficeServices/error_mapping.h"
#include "Support/errors.h"

namespace ErrorMap {

Json decodeData(const Json &answer)
{
    if (answer.is_string()) {
        Json decoded = Json::parse(answer.get_ref<const std::string &>(), nullptr, false);
        if (decoded.is_discarded())
            throw TypeError("the answer is not JSON");
        if (!decoded.is_object())
            throw TypeError(std::string("the answer is not a JSON object but ") + decoded.type_name());
        return decoded;
    }
    if (!answer.is_object())
        throw TypeError(std::string("the answer is not a JSON object but ") + answer.type_name());
    return answer;
}

std::string textForm(const std::exception &failure)
{
    if (const auto *c = dynamic_cast<const CustomExcepton *>(&failure))
        return c->exceptionmessage.toStdString();
    if (const auto *h = dynamic_cast<const http::HttpError *>(&failure))
        return h->toString();
    return failure.what();
}

CustomExcepton throwException(const std::exception &failure)
{
    if (const auto *c = dynamic_cast<const CustomExcepton *>(&failure))
        return CustomExcepton(c->exceptionmessage);
    return CustomExcepton(textForm(failure));
}

std::string clientMessage(const http::HttpError &error) { return error.message.value_or("null"); }

std::optional<std::string> memberText(const Json &answer, const std::string &key)
{
    try {
        const Json obj = decodeData(answer);
        const auto it = obj.find(key);
        if (it != obj.end() && it->is_string())
            return it->get<std::string>();
    } catch (const std::exception &) {}
    return std::nullopt;
}

bool isUnauthenticated(const http::HttpError &error)
{
    return error.response && error.response->statusCode == 401
           && memberText(error.response->data, "message") == std::optional<std::string>("Unauthenticated.");
}

CustomExcepton fromClientError(const http::HttpError &error, ErrorMapping mapping, const RequestSession &session)
{
    const std::optional<int> status = error.response ? error.response->statusCode : std::nullopt;
    // A quota the service enforces (429) explains itself in "msg" the same way.
    if (status == 422 || status == 429)
        return CustomExcepton(memberText(error.response->data, "msg").value_or(clientMessage(error)));
    if (mapping == ErrorMapping::signIn || status != 401)
        return CustomExcepton(clientMessage(error));
    const std::optional<std::string> message = memberText(error.response->data, "message");
    if (!message)
        return CustomExcepton(clientMessage(error));
    if (*message == "Unauthenticated." && mapping == ErrorMapping::standard)
        session.unauthenticated();
    return CustomExcepton(*message);
}

void raise(std::exception_ptr failure, ErrorMapping mapping, const RequestSession &session, const FailureLogs &logs)
{
    try {
        std::rethrow_exception(failure);
    } catch (const http::HttpError &e) {
        if (logs.clientError)
            logs.clientError(e);
        throw fromClientError(e, mapping, session);
    } catch (const std::exception &e) {
        if (logs.otherError)
            logs.otherError(textForm(e));
        throw throwException(e);
    } catch (...) {
        if (logs.otherError)
            logs.otherError("unknown failure");
        throw CustomExcepton(QStringLiteral("Something went wrong."));
    }
}

} // namespace ErrorMap
