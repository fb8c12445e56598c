// HTTPFailure.h: what the answer to a failed request said, as one message:
// who answered (the server, or a proxy that refused the tunnel) with which
// status and reason, an object store's error code and message, or the
// client's own reason when no answer came.
#pragma once
#include <string>

struct HTTPRequest;
struct HTTPResponse;

// The Code and Message of an object store's XML error body
// ("<Error><Code>NoSuchKey</Code><Message>...</Message>...</Error>", S3 REST
// error responses), with the five predefined XML entities decoded and blanks
// trimmed. False when the body holds no such element with a code.
bool parseStoreError(const std::string& body, std::string& code, std::string& message);

// The failure of `request` with `response` (the last attempt's), masked for
// printing, without a final newline, for example
//   the server answered 403 Forbidden to GET bytes=0-1048575
//   AccessDenied: Access Denied
// (an object store's code and message on a line of their own), "the proxy
// http://p:3128 refused the tunnel to h:443 with 407 Proxy Authentication
// Required", "No answer from h within 60 s" or "Failed to connect: Connection
// refused". When the request was redirected away from `askedUrl` (masked), the
// server is named by the URL it was asked at.
std::string describeFailure(const HTTPRequest& request, const HTTPResponse& response,
                            const std::string& askedUrl);
