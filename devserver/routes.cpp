/*
 * Answers the HTTP requests of a development server. installRoutes hooks catch-all handlers into
 * the server; they pass a request to one shared Api, which splits the path, takes the first
 * matching entry of its route table, checks the credential if the entry asks for one, and runs the
 * handler. Handlers read their input from the path, query or body, ask the Service for the result
 * and send the answer through the helpers at the top. A helper that returns a null organisation
 * has already sent the error, so its caller must return without writing to the response.
 */
#include "devserver/routes.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvane::devserver {

namespace {

constexpr const char* kJsonType = "application/json";
constexpr const char* kHtmlType = "text/html; charset=utf-8";
// Counts characters of the path alone, without the query string. A path of exactly 2048 still
// passes; 2049 is refused.
constexpr size_t kMaxPathLength = 2048;

// ---- responses ----

void sendJson(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, kJsonType);
}

// The argument type decides what goes out: a std::string takes the overload above and is sent
// verbatim as finished JSON, while a Json value is serialised here first.
void sendJson(httplib::Response& res, int status, const Json& body) {
  sendJson(res, status, dumpJson(body));
}

// "detail" is a plain string here but an array of problems in sendMissingField, so a client has to
// accept both shapes.
void sendError(httplib::Response& res, int status, const std::string& detail) {
  sendJson(res, status, Json{{"detail", detail}});
}

void sendNotFound(httplib::Response& res) { sendError(res, 404, "Not found"); }

// The validation answer for a required field that is missing or of the
// wrong type; `where` is "query" or "body".
void sendMissingField(httplib::Response& res, const char* where, const char* name) {
  Json problem{{"loc", Json::array({where, name})},
               {"msg", "field required"},
               {"type", "value_error.missing"}};
  // For ("query", "org_id") the body is {"detail": [{"loc": ["query", "org_id"], "msg": "field
  // required", ...}]}. The explicit Json::array keeps the single problem wrapped in a list.
  sendJson(res, 422, Json{{"detail", Json::array({problem})}});
}

// A large cached body, sent without copying it.
void sendShared(httplib::Response& res, std::shared_ptr<const std::string> body) {
  res.status = 200;
  const size_t size = body->size();
  // The lambda holds its own shared_ptr, so the text stays alive until the transfer ends, even if
  // its other owners let go of it meanwhile.
  res.set_content_provider(size, kJsonType,
                           [body](size_t offset, size_t length, httplib::DataSink& sink) {
                             // Must come before the subtraction below, which is unsigned and would
                             // wrap round for an offset past the end. Returning false ends the
                             // transfer.
                             if (offset >= body->size()) return false;
                             // With a body of 10 bytes, offset 8 and length 5, only the last 2
                             // bytes are written.
                             length = std::min(length, body->size() - offset);
                             return sink.write(body->data() + offset, length);
                           });
}

// Escapes both kinds of quote, so the result fits inside attribute values as well as text. It
// works on one input character at a time and does not rescan its output: "<" gives "&lt;", but
// text that is already escaped would be escaped again.
std::string htmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The title is escaped here, but bodyHtml is inserted as it stands: callers must run htmlEscape
// over any data they put into it.
void sendPage(httplib::Response& res, int status, const std::string& title,
              const std::string& bodyHtml) {
  res.status = status;
  res.set_content("<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>" +
                      htmlEscape(title) +
                      "</title><style>body{font-family:sans-serif;max-width:32em;margin:3em "
                      "auto}code{font-size:1.3em}</style></head>\n<body><h1>" +
                      htmlEscape(title) + "</h1>\n" + bodyHtml + "</body></html>\n",
                  kHtmlType);
}

// ---- requests ----

std::vector<std::string> splitPath(const std::string& path) {
  // A trailing slash yields a final empty segment: "/a/b" gives {"a", "b"}, "/a/b/" gives {"a",
  // "b", ""} and "/" gives {""}. The path must not be empty, since substr(1) on an empty string
  // throws.
  std::vector<std::string> parts;
  size_t start = 1;  // paths begin with "/"
  for (;;) {
    size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) return parts;
    start = slash + 1;
  }
}

// Parses the body whatever its Content-Type says, and leaves query parameters out, which
// req.params would mix in. The parser belongs to httplib's internal detail namespace, so check
// this call when upgrading the library.
httplib::Params formFields(const httplib::Request& req) {
  httplib::Params fields;
  httplib::detail::parse_query_text(req.body, fields);
  return fields;
}

// A field that is present but empty gives an empty string, not nullopt, so "username=" does not
// count as missing.
std::optional<std::string> field(const httplib::Params& fields, const char* name) {
  auto it = fields.find(name);
  if (it == fields.end()) return std::nullopt;
  return it->second;
}

// Text that failed to parse without exceptions arrives as a discarded value, which is not an
// object, so malformed JSON is treated like a missing field.
std::optional<std::string> jsonText(const Json& body, const char* name) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Host headers are echoed into links, so only plain host[:port] forms count.
bool plausibleHost(const std::string& host) {
  if (host.empty() || host.size() > 255) return false;
  // The parameter is unsigned char because isalnum is undefined for negative values, which a plain
  // char can hold for non-ASCII bytes. Brackets and colons admit IPv6 forms such as [::1]:8080.
  return std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
  });
}

// ---- routing ----

struct Call {
  // Both references belong to the request being served, so a handler must not keep the Call or its
  // references after it returns.
  const httplib::Request& req;
  httplib::Response& res;
  std::vector<std::string> args;  // the path segments matched by "{}"
  std::optional<Principal> who;   // set for routes that need a credential
};

// needsAuth must be true for every handler that reads Call::who, directly or through visibleOrg
// and sendOwned: they dereference it without checking that it is set.
struct Route {
  std::string method;
  std::vector<std::string> pattern;  // path segments; "{}" matches any non-empty one
  bool needsAuth;
  std::function<void(Call&)> handle;
};

// Returns nullopt for no match and an empty vector for a match without placeholders, so callers
// must test the optional, not whether the vector is empty.
std::optional<std::vector<std::string>> match(const Route& route, const std::string& method,
                                              const std::vector<std::string>& segments) {
  // HEAD runs the GET handler in full, so it gets the same status and checks as GET.
  const bool methodOk = route.method == method || (route.method == "GET" && method == "HEAD");
  if (!methodOk || route.pattern.size() != segments.size()) return std::nullopt;
  std::vector<std::string> args;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (route.pattern[i] == "{}") {
      // Refusing empty segments keeps a list route apart from its item route: "/policies/" ends in
      // an empty segment, which "/policies/{}" does not accept.
      if (segments[i].empty()) return std::nullopt;
      args.push_back(segments[i]);
    } else if (route.pattern[i] != segments[i]) {
      return std::nullopt;
    }
  }
  return args;
}

// One instance serves all requests, and httplib calls it from several worker threads at once. The
// route table is filled in the constructor and only read afterwards; any mutable member added here
// would need its own locking. The table's lambdas capture `this`, so the object must not be copied
// or moved.
class Api {
 public:
  Api(Service& service, ListenerInfo listener) : s_(service), listener_(std::move(listener)) {
    addRoutes();
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    const std::vector<std::string> segments = splitPath(req.path);
    // Matching comes before authentication, so an unknown path gets 404 even without a credential.
    // A known path with the wrong method also falls through to 404.
    for (const Route& route : routes_) {
      auto args = match(route, req.method, segments);
      if (!args) continue;
      Call call{req, res, std::move(*args), std::nullopt};
      if (route.needsAuth) {
        // An absent header reads as an empty string, so authenticate is called in that case too.
        call.who = s_.auth.authenticate(req.get_header_value("Authorization"));
        if (!call.who) {
          res.set_header("WWW-Authenticate", "Bearer");
          sendError(res, 401, "Not authenticated");
          return;
        }
      }
      route.handle(call);
      return;
    }
    sendNotFound(res);
  }

 private:
  // The pattern goes through the same splitPath as the request path, so both treat slashes alike.
  // The lambda binds the member function to this instance.
  void add(const char* method, const std::string& path, bool needsAuth,
           void (Api::*handler)(Call&)) {
    routes_.push_back(
        Route{method, splitPath(path), needsAuth, [this, handler](Call& c) { (this->*handler)(c); }});
  }

  // Trailing slashes count: "/sites/" has one and "/networks" has none, and a request must spell
  // the path the same way. Where two patterns can match one path, the earlier entry wins.
  void addRoutes() {
    add("GET", "/", false, &Api::index);
    add("GET", "/device", false, &Api::devicePage);
    add("POST", "/device/approve", false, &Api::deviceApprove);
    // Login and the device start and poll steps are how a client obtains its token, so they cannot
    // ask for one.
    add("POST", "/api/v1/auth/token", false, &Api::login);
    add("POST", "/api/v1/auth/cli/device", false, &Api::deviceStart);
    add("POST", "/api/v1/auth/cli/poll", false, &Api::devicePoll);
    add("POST", "/api/v1/auth/cli/enroll", true, &Api::enroll);
    add("GET", "/api/v1/orgs/", true, &Api::listOrgs);
    add("GET", "/api/v1/orgs/{}/sites/", true, &Api::listSites);
    add("GET", "/api/v1/orgs/{}/routers/", true, &Api::listRouters);
    add("GET", "/api/v1/orgs/{}/policies/", true, &Api::listPolicies);
    add("GET", "/api/v1/orgs/{}/policies/{}", true, &Api::getPolicy);
    add("GET", "/api/v1/orgs/{}/networks", true, &Api::listNetworks);
    add("GET", "/api/v1/orgs/{}/networks/{}", true, &Api::getNetwork);
    add("GET", "/api/v1/orgs/{}/sessions", true, &Api::listSessions);
    add("GET", "/api/v1/orgs/{}/sessions/{}", true, &Api::getSession);
    add("GET", "/api/v1/orgs/{}/peering/requests/", true, &Api::listPeeringRequests);
    add("POST", "/api/v1/orgs/{}/peering/requests/{}/approve", true, &Api::approvePeering);
    add("POST", "/api/v1/orgs/{}/peering/requests/{}/reject", true, &Api::rejectPeering);
    add("GET", "/api/v1/orgs/{}/drift/", true, &Api::listDrift);
    add("POST", "/api/v1/orgs/{}/drift/{}/acknowledge", true, &Api::acknowledgeDrift);
    add("POST", "/api/v1/orgs/{}/drift/{}/resolve", true, &Api::resolveDrift);
    add("POST", "/api/v1/artifacts/generate", true, &Api::generateArtifact);
    add("GET", "/api/v1/artifacts/ui/{}", true, &Api::getArtifact);
    // Must stay ahead of the "{}" entry below, which would otherwise take "list" for a job id.
    add("GET", "/api/v1/jobs/list", true, &Api::listJobs);
    add("GET", "/api/v1/jobs/{}", true, &Api::getJob);
  }

  // ---- organisation access ----

  // The organisation named by the first path segment, if the caller may see
  // it; otherwise the answer has been sent.
  const Org* orgInPath(Call& c) { return visibleOrg(c, s_.store.findOrg(c.args.at(0))); }

  // The organisation of the "org_id" query, which must be present and, when
  // the path names one too, be the same.
  const Org* orgInQuery(Call& c, const Org* inPath) {
    if (!c.req.has_param("org_id")) {
      sendMissingField(c.res, "query", "org_id");
      return nullptr;
    }
    const Org* org = s_.store.findOrg(c.req.get_param_value("org_id"));
    // Compares addresses, which relies on findOrg returning the same object for the same
    // organisation. An unknown org_id gives null and so 400 here when the path names an
    // organisation; without one (inPath null) it reaches visibleOrg and gives 404.
    if (inPath && org != inPath) {
      sendError(c.res, 400, "org_id does not match the organisation in the path");
      return nullptr;
    }
    return visibleOrg(c, org);
  }

  // `org` when it exists and the caller is one of its members; otherwise
  // the answer (404 or 403) has been sent.
  const Org* visibleOrg(Call& c, const Org* org) {
    if (!org) {
      sendNotFound(c.res);
      return nullptr;
    }
    if (!c.who->memberOf(org->id)) {
      sendError(c.res, 403, "Forbidden");
      return nullptr;
    }
    return org;
  }

  const Org* orgInPathAndQuery(Call& c) {
    // The path is checked first, so an unknown or forbidden organisation there is reported before
    // a missing org_id.
    const Org* org = orgInPath(c);
    return org ? orgInQuery(c, org) : nullptr;
  }

  // Sends a record that lives outside the organisation paths.
  void sendOwned(Call& c, const std::optional<Store::Owned>& owned) {
    if (!owned) return sendNotFound(c.res);
    // The owner is known only once the record has been found, so membership is checked after the
    // lookup rather than before it.
    if (!c.who->memberOf(owned->orgId)) return sendError(c.res, 403, "Forbidden");
    sendJson(c.res, 200, owned->record);
  }

  // Does no membership check of its own: callers must have passed orgInPath first.
  void sendFound(Call& c, const std::optional<Json>& record) {
    if (!record) return sendNotFound(c.res);
    sendJson(c.res, 200, *record);
  }

  // ---- inventory ----

  void listOrgs(Call& c) {
    // Starts as an explicit array so that a caller without organisations gets [] and not null.
    Json list = Json::array();
    for (const Org& org : s_.store.orgs()) {
      if (c.who->memberOf(org.id)) list.push_back(toJson(org));
    }
    sendJson(c.res, 200, list);
  }

  void listSites(Call& c) {
    if (const Org* org = orgInPathAndQuery(c)) sendJson(c.res, 200, s_.store.sitesJson(org->id));
  }

  void listRouters(Call& c) {
    if (const Org* org = orgInPathAndQuery(c)) sendShared(c.res, s_.store.routersJson(org->id));
  }

  void listPolicies(Call& c) {
    if (const Org* org = orgInPathAndQuery(c)) sendJson(c.res, 200, s_.store.policiesJson(org->id));
  }

  void getPolicy(Call& c) {
    // args follows the order of the placeholders: for "/api/v1/orgs/o1/policies/p7" it is {"o1",
    // "p7"}. On a route with too few placeholders, at() throws and the request ends as a 500.
    if (const Org* org = orgInPath(c)) sendFound(c, s_.store.policy(org->id, c.args.at(1)));
  }

  void listNetworks(Call& c) {
    if (const Org* org = orgInPath(c)) sendJson(c.res, 200, s_.store.networksJson(org->id));
  }

  void getNetwork(Call& c) {
    if (const Org* org = orgInPath(c)) sendFound(c, s_.store.network(org->id, c.args.at(1)));
  }

  void listSessions(Call& c) {
    if (const Org* org = orgInPathAndQuery(c)) sendJson(c.res, 200, s_.store.sessionsJson(org->id));
  }

  void getSession(Call& c) {
    if (const Org* org = orgInPath(c)) sendFound(c, s_.store.session(org->id, c.args.at(1)));
  }

  // ---- peering requests and drift ----

  void listPeeringRequests(Call& c) {
    if (const Org* org = orgInPathAndQuery(c)) {
      sendJson(c.res, 200, s_.store.peeringRequestsJson(org->id));
    }
  }

  void approvePeering(Call& c) { decidePeering(c, "approved"); }
  void rejectPeering(Call& c) { decidePeering(c, "rejected"); }

  void decidePeering(Call& c, const char* status) {
    const Org* org = orgInPath(c);
    if (!org) return;
    sendChange(c, s_.store.decidePeeringRequest(org->id, c.args.at(1), status),
               "Peering request not found");
  }

  void listDrift(Call& c) {
    const Org* org = orgInPath(c);
    if (!org) return;
    // Absent filters are passed as empty strings. The store takes status before router_id here but
    // router_id before status in jobsJson; both are strings, so the compiler would not notice a
    // swap.
    sendJson(c.res, 200,
             s_.store.driftJson(org->id, c.req.get_param_value("status"),
                                c.req.get_param_value("router_id")));
  }

  void acknowledgeDrift(Call& c) { moveDrift(c, "acknowledged"); }
  void resolveDrift(Call& c) { moveDrift(c, "resolved"); }

  void moveDrift(Call& c, const char* status) {
    const Org* org = orgInPath(c);
    if (!org) return;
    sendChange(c, s_.store.moveDrift(org->id, c.args.at(1), status), "Drift record not found");
  }

  void sendChange(Call& c, const ChangeResult& result, const char* notFound) {
    // Without a default case the compiler can warn when Change gains a value. `record` is used
    // only for Done and `why` only for Conflict.
    switch (result.outcome) {
      case Change::Done: return sendJson(c.res, 200, result.record);
      case Change::Conflict: return sendError(c.res, 409, result.why);
      case Change::NotFound: return sendError(c.res, 404, notFound);
    }
  }

  // ---- artifacts and jobs ----

  void generateArtifact(Call& c) {
    const Org* org = orgInQuery(c, nullptr);
    if (!org) return;
    // The false turns exceptions off, so a malformed body ends in the 422 for operation_type below
    // instead of a 500.
    const Json body = Json::parse(c.req.body, nullptr, false);
    auto operation = jsonText(body, "operation_type");
    auto routerId = jsonText(body, "router_id");
    if (!operation) return sendMissingField(c.res, "body", "operation_type");
    if (!routerId) return sendMissingField(c.res, "body", "router_id");
    if (*operation != "preview" && *operation != "deploy_policy") {
      return sendError(c.res, 422, "operation_type must be preview or deploy_policy");
    }
    // Asked only once the fields are valid, so a bad request gets 422 rather than 429. The router
    // is looked up later, so an unknown one can still get 429.
    if (s_.store.generationTurnedAway()) {
      c.res.set_header("Retry-After", "1");
      return sendError(c.res, 429, "Too many requests");
    }
    auto artifact = s_.store.generateArtifact(org->id, *routerId, *operation);
    if (!artifact) return sendError(c.res, 404, "Router not found");
    sendJson(c.res, 200, *artifact);
  }

  void getArtifact(Call& c) { sendOwned(c, s_.store.artifactWithConfig(c.args.at(0))); }

  void listJobs(Call& c) {
    const Org* org = orgInQuery(c, nullptr);
    if (!org) return;
    sendJson(c.res, 200,
             s_.store.jobsJson(org->id, c.req.get_param_value("router_id"),
                               c.req.get_param_value("status")));
  }

  void getJob(Call& c) {
    // Comes before the lookup, so the 503 applies to any id, known or not.
    if (s_.store.jobReadUnavailable()) return sendError(c.res, 503, "Service temporarily unavailable");
    sendOwned(c, s_.store.job(c.args.at(0)));
  }

  // ---- authentication ----

  void login(Call& c) {
    const httplib::Params form = formFields(c.req);
    auto username = field(form, "username");
    auto password = field(form, "password");
    if (!username) return sendMissingField(c.res, "body", "username");
    if (!password) return sendMissingField(c.res, "body", "password");
    const LoginResult result = s_.auth.login(*username, *password);
    switch (result.outcome) {
      case LoginOutcome::Ok:
        return sendJson(c.res, 200,
                        Json{{"access_token", result.accessToken}, {"token_type", "bearer"}});
      case LoginOutcome::MfaRequired: return sendError(c.res, 403, "mfa_required");
      case LoginOutcome::InvalidCredentials: return sendError(c.res, 401, "Invalid credentials");
    }
  }

  std::string baseUrl(const httplib::Request& req) const {
    std::string host = req.get_header_value("Host");
    if (!plausibleHost(host)) host = listener_.hostPort;
    return listener_.scheme + "://" + host;
  }

  // The terminal keeps device_code for polling, while the person enters user_code on the page. The
  // user code is put into the link without encoding, so it must consist of URL-safe characters.
  void deviceStart(Call& c) {
    const DeviceStart grant = s_.devices.start();
    sendJson(c.res, 200,
             Json{{"device_code", grant.deviceCode},
                  {"user_code", grant.userCode},
                  {"verification_url", baseUrl(c.req) + "/device?code=" + grant.userCode},
                  {"expires_in", grant.expiresIn}});
  }

  void devicePoll(Call& c) {
    auto deviceCode = field(formFields(c.req), "device_code");
    if (!deviceCode) return sendMissingField(c.res, "body", "device_code");
    const PollResult result = s_.devices.poll(*deviceCode);
    // Pending and expired are answered with 200, so clients must read "status", not the HTTP code;
    // only an unknown code is an HTTP error.
    switch (result.status) {
      case PollStatus::Pending: return sendJson(c.res, 200, Json{{"status", "pending"}});
      case PollStatus::Expired: return sendJson(c.res, 200, Json{{"status", "expired"}});
      case PollStatus::Complete:
        return sendJson(c.res, 200,
                        Json{{"status", "complete"}, {"access_token", result.accessToken}});
      case PollStatus::Unknown: return sendError(c.res, 400, "invalid device code");
    }
  }

  void enroll(Call& c) {
    auto csr = jsonText(Json::parse(c.req.body, nullptr, false), "csr_pem");
    if (!csr) return sendMissingField(c.res, "body", "csr_pem");
    auto cert = s_.pki.signCsr(*csr);
    if (!cert) return sendError(c.res, 400, "invalid CSR");
    sendJson(c.res, 200, Json{{"cert_pem", *cert}, {"ca_bundle", s_.pki.caPem()}});
  }

  // ---- pages for people ----

  void index(Call& c) {
    sendPage(c.res, 200, "Orvane development server",
             "<p>The API is served under <code>/api/v1/</code>.</p>\n"
             "<p>Approve a command-line login at <a href=\"/device\">/device</a>.</p>\n");
  }

  void devicePage(Call& c) {
    const std::string code = c.req.get_param_value("code");
    std::string note;
    // An empty code just means the page was opened without a link, so it shows no warning. With a
    // stale code the form still appears, so that the person can correct it.
    if (!code.empty() && !s_.devices.pendingUserCode(code)) {
      note = "<p><strong>This code is unknown, expired or already approved.</strong></p>\n";
    }
    std::string options;
    for (const User& u : s_.auth.users()) {
      const bool chosen = u.username == s_.devices.settings().defaultUser;
      options += "<option value=\"" + htmlEscape(u.username) + "\"" +
                 (chosen ? " selected" : "") + ">" + htmlEscape(u.username) + "</option>";
    }
    sendPage(c.res, 200, "Authorize the Orvane CLI",
             note +
                 "<p>Check that the code matches the one in your terminal.</p>\n"
                 "<form method=\"post\" action=\"/device/approve\">\n"
                 "<p><label>Code <input name=\"code\" value=\"" + htmlEscape(code) +
                 "\"></label></p>\n<p><label>Sign in as <select name=\"user\">" + options +
                 "</select></label></p>\n<p><button type=\"submit\">Approve</button></p>\n"
                 "</form>\n");
  }

  void deviceApprove(Call& c) {
    const httplib::Params form = formFields(c.req);
    const std::string code = field(form, "code").value_or("");
    // A form without a user falls back to the default user, and one without a code passes an empty
    // code on to approve. A user field that is present but empty stays empty.
    const std::string user = field(form, "user").value_or(s_.devices.settings().defaultUser);
    if (!s_.devices.approve(code, user)) {
      return sendPage(c.res, 404, "Not approved",
                      "<p>The code is unknown or expired, or the user does not exist.</p>\n"
                      "<p><a href=\"/device\">Try again</a></p>\n");
    }
    sendPage(c.res, 200, "Device approved",
             "<p>Signed in as " + htmlEscape(user) +
                 ". You can close this window and return to the terminal.</p>\n");
  }

  Service& s_;
  ListenerInfo listener_;
  std::vector<Route> routes_;
};

}  // namespace

void installRoutes(httplib::Server& server, Service& service, const ListenerInfo& listener) {
  // The handler lambda shares ownership, and the server keeps copies of it, so the Api lives as
  // long as they do. The listener data is copied, but the service is held by reference and must
  // outlive the server.
  auto api = std::make_shared<Api>(service, listener);
  auto handle = [api](const httplib::Request& req, httplib::Response& res) {
    try {
      api->handle(req, res);
    } catch (const std::exception&) {
      // The client gets a fixed text; the exception's own message is dropped.
      sendError(res, 500, "Internal server error");
    }
  };
  // The catch-all patterns only ever see short paths: long ones are answered
  // before routing, which keeps the regular expression matching shallow.
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.path.size() <= kMaxPathLength) return httplib::Server::HandlerResponse::Unhandled;
    sendError(res, 414, "URI too long");
    return httplib::Server::HandlerResponse::Handled;
  });
  // httplib also sends HEAD to the Get handlers. Other methods find no handler and end in the
  // error handler below.
  server.Get(".*", handle);
  server.Post(".*", handle);
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& res) {
        // httplib calls this for error answers sent by the handlers as well, so a body that is
        // already there must be kept. Only empty ones, such as httplib's own errors, get the JSON
        // form.
        if (res.body.empty()) {
          sendError(res, res.status, res.status == 404 ? "Not found" : "Bad request");
        }
        return httplib::Server::HandlerResponse::Handled;
      }));
  // Catches what gets past the try block above, such as a thrown value that is not a
  // std::exception.
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        sendError(res, 500, "Internal server error");
      });
}

}  // namespace orvane::devserver
