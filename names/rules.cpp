/*
 * Checks, saves, reads and interprets the list of names kept up to date by DNS update, the
 * /nic/update protocol or a URL template. checkName holds each method's field rules, readObject
 * and fromJsonArray turn the saved JSON back into Names (replacing bad or missing ids and
 * revisions), and toJson writes the list with or without secrets. Each server reply becomes an
 * Answer whose verdict is Accepted, Transient or Permanent. Per name and family, progress lives in
 * a conf::Settings state under the name's id: decide picks the next step from that Fact, afterTry
 * records a try and its backoff, and resultLine puts it into one line of text. A stored Fact only
 * counts while its revision equals the name's, so an edited name starts afresh.
 */
#include "names/rules.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <algorithm>
#include <cctype>
#include <set>

namespace vt::names {
namespace {

bool startsNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

bool endsNoCase(std::string_view s, std::string_view suffix) {
    // The size test keeps the substr start from wrapping below zero; the tail is then compared by
    // startsNoCase.
    return s.size() >= suffix.size() && startsNoCase(s.substr(s.size() - suffix.size()), suffix);
}

// Checks the shape of base64 text without decoding it: a length that is a multiple of 4, only
// letters, digits, '+' and '/', with '=' only as trailing padding of at most two. "QUJD" passes,
// "QU=D" fails because a letter follows '=', and "Q===" fails with three pads.
bool isBase64(std::string_view s) {
    if (s.empty() || s.size() % 4 != 0)
        return false;
    std::size_t pad = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '=') {
            ++pad;
            continue;
        }
        // Once any '=' has been seen, pad is non-zero, so any later character other than '='
        // rejects the text.
        if (pad || !(std::isalnum(c) || c == '+' || c == '/'))
            return false;
    }
    return pad <= 2;
}

std::string trimmed(std::string_view s) {
    // Strips whitespace from both ends; text made only of whitespace gives "".
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    return std::string(s);
}

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Whether the address of an http(s) URL holds user information ("https://u:p@host/").
bool hasUserInfo(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return false;
    const std::string_view rest = url.substr(scheme + 3);
    return rest.substr(0, rest.find_first_of("/?#")).find('@') != std::string_view::npos;
}

bool usesPlaceholder(const Name& n, std::string_view placeholder) {
    // A placeholder counts when its literal text, such as "{password}", appears anywhere in the
    // URL or the body.
    return n.url.find(placeholder) != std::string::npos ||
           n.body.find(placeholder) != std::string::npos;
}

Status fieldError(const char* field, const std::string& text) {
    // Errors read "field: text", e.g. "ttl: must be 1 to 86400 seconds"; fromJsonArray puts the
    // entry's position in front.
    return fail(std::string(field) + ": " + text);
}

// Returns the first rule the name breaks. secretNeeded is true from check and false when the file
// is read: then an empty secret passes, but a non-empty DNS secret must still look like base64.
Status checkName(const Name& n, bool secretNeeded) {
    // The host must be a DNS name with at least one dot and no trailing dot, so both "home" and
    // "home.example.net." fail.
    if (!isDnsName(n.host) || n.host.back() == '.' || n.host.find('.') == std::string::npos)
        return fieldError("host", "'" + n.host + "' is not a fully qualified host name");
    if (!n.ipv4 && !n.ipv6)
        return fieldError("families", "the name carries neither IPv4 nor IPv6");
    if (n.ttl < 1 || n.ttl > 86400)
        return fieldError("ttl", "must be 1 to 86400 seconds");
    switch (n.method) {
    case Method::Dns:
        // An empty server or one with a blank, tab, '/' or '@' fails, which turns away URLs and
        // user@host forms.
        if (n.server.empty() || n.server.find_first_of(" \t/@") != std::string::npos)
            return fieldError("server", "give the zone's primary server (an address or a name)");
        if (n.port < 1 || n.port > 65535)
            return fieldError("port", "must be 1 to 65535");
        // An empty zone skips the test. A given zone, its trailing dot dropped, must equal the
        // host or be a dot-bounded suffix of it, without regard to case: "a.example.net" fits
        // "example.net." but not "ample.net", since ".ample.net" is not its ending.
        if (!n.zone.empty()) {
            if (!isDnsName(n.zone))
                return fieldError("zone", "'" + n.zone + "' is not a DNS name");
            std::string zone = n.zone;
            if (zone.back() == '.')
                zone.pop_back();
            if (lowered(zone) != lowered(n.host) && !endsNoCase(n.host, "." + zone))
                return fieldError("zone", n.host + " is not inside the zone " + zone);
        }
        if (!isDnsName(n.keyName))
            return fieldError("keyName", "give the TSIG key's name");
        // std::find compares exactly, so the algorithm must match an entry of kAlgorithms
        // including case.
        if (std::find(std::begin(kAlgorithms), std::end(kAlgorithms), n.algorithm) ==
            std::end(kAlgorithms))
            return fieldError("algorithm",
                              "'" + n.algorithm +
                                  "' is not one of hmac-sha256, hmac-sha512, hmac-sha1");
        if ((secretNeeded || !n.secret.empty()) && !isBase64(n.secret))
            return fieldError("secret", "the TSIG secret must be base64 text");
        break;
    case Method::Http:
    case Method::Template: {
        const bool protocol = n.method == Method::Http;
        if (!startsNoCase(n.url, "https://") && !(!protocol && startsNoCase(n.url, "http://")))
            return fieldError("url", protocol ? "the service's address must begin with https://"
                                              : "the address must begin with https:// or http://");
        // Credentials go in user and secret, never in the URL's authority, and the URL may hold no
        // blanks or line breaks.
        if (n.url.find_first_of(" \t\r\n") != std::string::npos || hasUserInfo(n.url))
            return fieldError("url", "no blanks and no user name or password in the address "
                                     "(give them as user and password)");
        if (!protocol && !startsNoCase(n.url, "https://") &&
            (usesPlaceholder(n, "{password}") || usesPlaceholder(n, "{user}") || !n.user.empty()))
            return fieldError("url", "a password is sent over https:// only");
        if (protocol && n.user.empty())
            return fieldError("user", "give the account's user name");
        if (protocol && secretNeeded && n.secret.empty())
            return fieldError("password", "give the account's password");
        // A successStatus of 0 means any 2xx reply counts; see readTemplateAnswer.
        if (!protocol && n.successStatus != 0 && (n.successStatus < 100 || n.successStatus > 599))
            return fieldError("successStatus", "must be an HTTP status (100 to 599) or 0");
        if (!protocol && !n.post && !n.body.empty())
            return fieldError("body", "a body is sent with POST only");
        break;
    }
    }
    return okStatus();
}

// The tests run in order, so 401 and 403 get their own words before the range tests; any other
// status under 300 or from 400 to 499 falls through to "refused".
std::string_view successLabel(long status) {
    return status == 401 || status == 403 ? "the server refused the user name or password"
           : status == 429                ? "the server asks for fewer requests"
           : status >= 500                ? "the server failed"
           : status >= 300 && status < 400
               ? "the server sent the request elsewhere: check the address"
               : "the server refused the request";
}

// An HTTP status that is no success, in words and verdict.
Answer statusAnswer(long status) {
    Answer a;
    a.code = "HTTP " + std::to_string(status);
    a.words = std::string(successLabel(status)) + " (" + a.code + ")";
    // Server errors, 429, 408 and anything below 100 (0 included) are transient and retried with
    // backoff; every other status is permanent, e.g. 404 gives Permanent with "the server refused
    // the request (HTTP 404)".
    a.verdict = (status >= 500 || status == 429 || status == 408 || status < 100)
                    ? Verdict::Transient
                    : Verdict::Permanent;
    return a;
}

// Writes only the fields of the name's method: server, port, zone, key and algorithm for Dns, url
// and user for the other two, and post, body and the success fields for Template alone. Without
// withSecrets the secret is left out; such a list reads back with empty secrets, which the file
// check accepts.
QJsonObject toObject(const Name& n, bool withSecrets) {
    QJsonObject o{
        {"id", QString::fromStdString(n.id)},
        {"revision", QString::fromStdString(n.revision)},
        {"host", QString::fromStdString(n.host)},
        {"ipv4", n.ipv4},
        {"ipv6", n.ipv6},
        {"ttl", n.ttl},
        {"method", QString::fromStdString(methodKey(n.method))},
    };
    if (n.method == Method::Dns) {
        o.insert("server", QString::fromStdString(n.server));
        o.insert("port", n.port);
        o.insert("zone", QString::fromStdString(n.zone));
        o.insert("keyName", QString::fromStdString(n.keyName));
        o.insert("algorithm", QString::fromStdString(n.algorithm));
    } else {
        o.insert("url", QString::fromStdString(n.url));
        o.insert("user", QString::fromStdString(n.user));
    }
    if (n.method == Method::Template) {
        o.insert("post", n.post);
        o.insert("body", QString::fromStdString(n.body));
        o.insert("successText", QString::fromStdString(n.successText));
        o.insert("successStatus", n.successStatus);
    }
    if (withSecrets)
        o.insert("secret", QString::fromStdString(n.secret));
    return o;
}

// Reads one object's fields into a Name; false with *error set on the first fault.
bool readObject(const QJsonValue& v, const std::string& where, Name& n, std::string& error) {
    if (!v.isObject()) {
        error = where + ": not an object";
        return false;
    }
    const QJsonObject o = v.toObject();
    // Any key outside this set rejects the whole entry, so a misspelt field in an edited file is
    // reported rather than silently dropped.
    static const std::set<QString> known = {
        "id",     "revision", "host",        "ipv4",          "ipv6",      "ttl", "method",
        "server", "port",     "zone",        "keyName",       "algorithm", "url", "user",
        "post",   "body",     "successText", "successStatus", "secret"};
    for (auto it = o.begin(); it != o.end(); ++it)
        if (!known.count(it.key())) {
            error = where + "." + it.key().toStdString() + ": not a field of a name";
            return false;
        }
    // Each reader leaves its field as it was when the key is absent, so Name's defaults stand; a
    // key present with the wrong JSON type is an error.
    auto text = [&](const char* key, std::string& out) {
        const QJsonValue x = o.value(QLatin1String(key));
        if (x.isUndefined())
            return true;
        if (!x.isString()) {
            error = where + "." + key + ": not a text";
            return false;
        }
        out = x.toString().toStdString();
        return true;
    };
    auto flag = [&](const char* key, bool& out) {
        const QJsonValue x = o.value(QLatin1String(key));
        if (x.isUndefined())
            return true;
        if (!x.isBool()) {
            error = where + "." + key + ": not true or false";
            return false;
        }
        out = x.toBool();
        return true;
    };
    auto number = [&](const char* key, int& out) {
        const QJsonValue x = o.value(QLatin1String(key));
        if (x.isUndefined())
            return true;
        // The value must be a JSON number with no fraction and within plus or minus 1e9 before the
        // cast to int: 3600 passes, 3600.5 and "3600" fail.
        const double d = x.toDouble(-1e18);
        if (!x.isDouble() || d != static_cast<double>(static_cast<long long>(d)) || d < -1e9 ||
            d > 1e9) {
            error = where + "." + key + ": not a whole number";
            return false;
        }
        out = static_cast<int>(d);
        return true;
    };
    std::string method;
    // The chain stops at the first failing reader, whose message stays in error; n may then be
    // partly filled.
    if (!text("id", n.id) || !text("revision", n.revision) || !text("host", n.host) ||
        !flag("ipv4", n.ipv4) || !flag("ipv6", n.ipv6) || !number("ttl", n.ttl) ||
        !text("method", method) || !text("server", n.server) || !number("port", n.port) ||
        !text("zone", n.zone) || !text("keyName", n.keyName) || !text("algorithm", n.algorithm) ||
        !text("url", n.url) || !text("user", n.user) || !flag("post", n.post) ||
        !text("body", n.body) || !text("successText", n.successText) ||
        !number("successStatus", n.successStatus) || !text("secret", n.secret))
        return false;
    // With no "method" key the text stays "" and methodFromKey refuses it, so every entry must
    // name its method.
    const auto m = methodFromKey(method);
    if (!m) {
        error = where + ".method: one of dns, http, template";
        return false;
    }
    n.method = *m;
    return true;
}

// Accepts exactly 16 digits or lowercase letters a to f; an uppercase letter fails.
bool isIdText(std::string_view s) {
    return s.size() == 16 && std::all_of(s.begin(), s.end(), [](char c) {
               return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
           });
}

} // namespace

std::string familyText(Family family) {
    return family == Family::V4 ? "IPv4" : "IPv6";
}
std::string recordType(Family family) {
    return family == Family::V4 ? "A" : "AAAA";
}
namespace {
// "v4" or "v6" starts each state key of a family, e.g. "v4.address".
std::string familyKey(Family family) {
    return family == Family::V4 ? "v4" : "v6";
}
} // namespace

std::string methodKey(Method method) {
    switch (method) {
    case Method::Dns:
        return "dns";
    case Method::Http:
        return "http";
    case Method::Template:
        return "template";
    }
    // Reached only for a value outside the three enumerators.
    return "dns";
}

// Exact inverse of methodKey, so "DNS" with capitals gives nullopt.
std::optional<Method> methodFromKey(std::string_view key) {
    for (Method m : {Method::Dns, Method::Http, Method::Template})
        if (methodKey(m) == key)
            return m;
    return std::nullopt;
}

// One trailing dot is allowed and dropped; the rest must be 1 to 253 characters in dot-separated
// labels of 1 to 63 letters, digits, '-' or '_'. The loop runs to i == size so the last label is
// closed too; "a..b" fails at the second dot with an empty label, as does a leading dot.
bool isDnsName(std::string_view text) {
    if (!text.empty() && text.back() == '.')
        text.remove_suffix(1);
    if (text.empty() || text.size() > 253)
        return false;
    std::size_t label = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.') {
            if (label == 0 || label > 63)
                return false;
            label = 0;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '-' && c != '_')
            return false;
        ++label;
    }
    return true;
}

Status check(const Name& name) {
    // The full check for a name about to be saved: a secret or password is required.
    return checkName(name, true);
}

// Keeps the old id, or takes newId for a name without one, and gives a new revision only when the
// content other than id and revision differs, the name is new or it had no revision. Because
// stored facts follow the revision, a real edit restarts the name's history while saving it
// unchanged keeps it.
Name edited(const Name& before, Name after, const std::string& newId,
            const std::string& newRevision) {
    after.id = before.id.empty() ? newId : before.id;
    after.revision = before.revision;
    // same carries before's id and revision, so the comparison looks only at the edited content.
    Name same = after;
    same.revision = before.revision;
    same.id = before.id;
    if (before.id.empty() || before.revision.empty() || !(same == before))
        after.revision = newRevision;
    return after;
}

QJsonArray toJsonArray(const std::vector<Name>& names, bool withSecrets) {
    QJsonArray list;
    for (const Name& n : names)
        list.append(toObject(n, withSecrets));
    return list;
}

std::string toJson(const std::vector<Name>& names, bool withSecrets) {
    // fromJson refuses a document without this format text and version 1.
    const QJsonObject doc{
        {"format", "vantora-names"},
        {"version", 1},
        {"names", toJsonArray(names, withSecrets)},
    };
    return QJsonDocument(doc).toJson(QJsonDocument::Indented).toStdString();
}

// Entries are checked without requiring secrets. An id that is empty, malformed or already used by
// an earlier entry is replaced by makeId(), as is a bad revision, whose stored state then no
// longer matches. One bad entry fails the whole list, and host names must be unique regardless of
// case.
Result<std::vector<Name>> fromJsonArray(const QJsonArray& array,
                                        const std::function<std::string()>& makeId) {
    std::vector<Name> out;
    std::set<std::string> ids;
    for (qsizetype i = 0; i < array.size(); ++i) {
        const std::string where = "names[" + std::to_string(i) + "]";
        Name n;
        std::string error;
        if (!readObject(array.at(i), where, n, error))
            return fail(error);
        if (Status s = checkName(n, false); !s)
            return fail(where + "." + s.error().text);
        if (n.id.empty() || !isIdText(n.id) || ids.count(n.id))
            n.id = makeId();
        if (n.revision.empty() || !isIdText(n.revision))
            n.revision = makeId();
        ids.insert(n.id);
        out.push_back(std::move(n));
    }
    if (std::string dup = duplicateHost(out); !dup.empty())
        return fail("names: " + dup + " is listed twice");
    return out;
}

Result<std::vector<Name>> fromJson(std::string_view json,
                                   const std::function<std::string()>& makeId) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(
        QByteArray(json.data(), static_cast<qsizetype>(json.size())), &parseError);
    // A top-level array gives an empty object here, so it fails the format test below.
    if (doc.isNull())
        return fail("not JSON: " + parseError.errorString().toStdString());
    const QJsonObject o = doc.object();
    if (o.value("format").toString() != QLatin1String("vantora-names") ||
        o.value("version").toInt() != 1 || !o.value("names").isArray())
        return fail("not a list of names of this version");
    return fromJsonArray(o.value("names").toArray(), makeId);
}

// Returns the later of two hosts that match regardless of case, as written; with no repeat, or an
// empty list, it returns "".
std::string duplicateHost(const std::vector<Name>& names) {
    std::set<std::string> seen;
    for (const Name& n : names)
        if (!seen.insert(lowered(n.host)).second)
            return n.host;
    return {};
}

Settings readSettings(const conf::Settings& conf) {
    Settings s;
    s.refresh = std::chrono::hours(conf.getInt("names", "refresh_hours", 0, 0, 24 * 365));
    s.dnsBound = std::chrono::milliseconds(conf.getInt("names", "dns_ms", 5000, 500, 60000));
    s.httpBound = std::chrono::milliseconds(conf.getInt("names", "http_ms", 30000, 1000, 120000));
    s.retryFirst = std::chrono::seconds(conf.getInt("names", "retry_first_s", 60, 1, 3600));
    // retry_most_s is passed the retry_first_s value just read, next to its other bounds.
    s.retryMost = std::chrono::seconds(
        conf.getInt("names", "retry_most_s", 1800, s.retryFirst.count(), 86400));
    return s;
}

// A value equal to its default removes the key; refresh is compared with 0 hours.
void writeSettings(const Settings& s, conf::Settings& conf) {
    const Settings defaults;
    auto put = [&conf](const char* key, long long value, long long fallback) {
        if (value == fallback)
            conf.remove("names", key); // an untouched setting leaves the file as it was
        else
            conf.setInt("names", key, value);
    };
    put("refresh_hours", std::chrono::duration_cast<std::chrono::hours>(s.refresh).count(), 0);
    put("dns_ms", s.dnsBound.count(), defaults.dnsBound.count());
    put("http_ms", s.httpBound.count(), defaults.httpBound.count());
    put("retry_first_s", s.retryFirst.count(), defaults.retryFirst.count());
    put("retry_most_s", s.retryMost.count(), defaults.retryMost.count());
}

// Keeps the first line, cut to 200 bytes, turns control bytes and DEL into '?', then trims, so a
// reply can be stored as one line; setFact and setStop store answers and reasons through it.
std::string firstLine(std::string_view body) {
    body = body.substr(0, body.find_first_of("\r\n"));
    body = body.substr(0, std::min<std::size_t>(body.size(), 200));
    std::string out;
    for (char c : body) {
        const unsigned char u = static_cast<unsigned char>(c);
        out += (u < 0x20 || u == 0x7f) ? '?' : c;
    }
    return trimmed(out);
}

Answer readProtocolAnswer(long status, std::string_view body, std::string_view sent) {
    const std::string line = firstLine(body);
    const std::string word = lowered(line.substr(0, line.find(' ')));
    // Lowercasing keeps the word's length, so the rest starts after the first word; trimming drops
    // the separating space.
    std::string said = trimmed(line.substr(std::min(line.size(), word.size())));
    struct Known {
        const char* code;
        Verdict verdict;
        const char* words;
    };
    static const Known kKnown[] = {
        {"badauth", Verdict::Permanent, "the service refused the user name or password"},
        {"notfqdn", Verdict::Permanent, "the host name is not a fully qualified name"},
        {"nohost", Verdict::Permanent, "the account has no such host name"},
        {"numhost", Verdict::Permanent, "the service refused the number of host names"},
        {"abuse", Verdict::Permanent, "the service blocked the host name for abuse"},
        {"badagent", Verdict::Permanent, "the service refused this program"},
        {"!donator", Verdict::Permanent, "the service wants a paid account for this"},
        {"!yours", Verdict::Permanent, "the host name belongs to another account"},
        {"dnserr", Verdict::Transient, "the service's DNS failed"},
        {"911", Verdict::Transient, "the service is down or in maintenance"},
    };
    Answer a;
    if (word == "good" || word == "nochg") {
        a.verdict = Verdict::Accepted;
        a.code = word;
        a.words = (word == "good" ? "the service took " : "the service already had ") +
                  std::string(sent) + " (" + word + ")";
        if (!said.empty() && said != sent)
            a.words += "; it names " + said;
        return a;
    }
    for (const Known& k : kKnown)
        if (word == k.code) {
            a.verdict = k.verdict;
            a.code = k.code;
            a.words = std::string(k.words) + " (" + k.code + ")";
            return a;
        }
    if (status < 200 || status > 299)
        return statusAnswer(status);
    a.verdict = Verdict::Transient;
    a.code = "unknown";
    a.words = line.empty() ? "the service's answer was empty"
                           : "the service's answer was not understood: " + line;
    return a;
}

// Success needs the expected status (successStatus, or any 2xx when it is 0) and, when successText
// is set, that exact text anywhere in the body. With successText "OK", a 200 whose body says
// "ERROR" is Transient and quotes that line; statuses outside both sets go to statusAnswer.
Answer readTemplateAnswer(const Name& name, long status, std::string_view body) {
    const bool statusOk =
        name.successStatus ? status == name.successStatus : status >= 200 && status <= 299;
    if (statusOk &&
        (name.successText.empty() || body.find(name.successText) != std::string_view::npos))
        return {Verdict::Accepted, "HTTP " + std::to_string(status),
                "the server took the update (HTTP " + std::to_string(status) + ")"};
    if (statusOk || (status >= 200 && status <= 299)) {
        const std::string line = firstLine(body);
        return {Verdict::Transient, "HTTP " + std::to_string(status),
                "the answer (HTTP " + std::to_string(status) + ") is not the success set" +
                    (line.empty() ? std::string() : ": " + line)};
    }
    return statusAnswer(status);
}

// A TSIG error outranks the rcode, and among TSIG errors only 18, the clock case, is transient.
// Without one, rcode 0 is Accepted only when signatureChecked; an unchecked NOERROR is Transient,
// so it is tried again rather than recorded as done. SERVFAIL is the only transient rcode.
Answer readDnsAnswer(int rcode, int tsigError, bool signatureChecked) {
    switch (tsigError) {
    case 0:
        break;
    case 16:
        return {Verdict::Permanent, "BADSIG",
                "the server refused the signature: wrong secret "
                "(BADSIG)"};
    case 17:
        return {Verdict::Permanent, "BADKEY",
                "the server does not know this key name or algorithm (BADKEY)"};
    case 18:
        return {Verdict::Transient, "BADTIME",
                "this computer's clock and the server's differ too much (BADTIME)"};
    default:
        return {Verdict::Permanent, "TSIG " + std::to_string(tsigError),
                "the server refused the signature (TSIG error " + std::to_string(tsigError) + ")"};
    }
    switch (rcode) {
    case 0:
        if (!signatureChecked)
            return {Verdict::Transient, "unsigned",
                    "the answer's signature did not check out: not taken as done (unsigned)"};
        return {Verdict::Accepted, "NOERROR", "the server took the update (NOERROR)"};
    case 1:
        return {Verdict::Permanent, "FORMERR", "the server could not read the update (FORMERR)"};
    case 2:
        return {Verdict::Transient, "SERVFAIL", "the server failed (SERVFAIL)"};
    case 3:
        return {Verdict::Permanent, "NXDOMAIN", "the server has no such name (NXDOMAIN)"};
    case 4:
        return {Verdict::Permanent, "NOTIMP", "the server takes no updates (NOTIMP)"};
    case 5:
        return {Verdict::Permanent, "REFUSED",
                "the server refused the update: the key may not change this name or type "
                "(REFUSED)"};
    case 9:
        return {Verdict::Permanent, "NOTAUTH",
                "the server refused: wrong key, or not the zone's primary server (NOTAUTH)"};
    case 10:
        return {Verdict::Permanent, "NOTZONE", "the name is outside the zone (NOTZONE)"};
    default:
        return {Verdict::Permanent, "RCODE " + std::to_string(rcode),
                "the server refused the update (RCODE " + std::to_string(rcode) + ")"};
    }
}

Answer noAnswer(const std::string& what) {
    // No reply at all is always Transient, with the caller's words as the reason.
    return {Verdict::Transient, "no answer", what};
}

// Letters, digits, '-', '.', '_' and '~' stay; every other byte, non-ASCII ones included, becomes
// %XX in uppercase hex, e.g. "a b@" gives "a%20b%40" and ':' in an IPv6 address gives "%3A".
std::string percentEncoded(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
    return out;
}

// Scans left to right and replaces each placeholder with its value percent-encoded; inserted text
// is not scanned again, so a password holding "{name}" goes out as "%7Bname%7D". Other braces are
// copied as they are, and "{address}" with "2001:db8::1" becomes "2001%3Adb8%3A%3A1".
std::string expand(std::string_view pattern, const Name& name, std::string_view address) {
    const std::pair<std::string_view, std::string_view> values[] = {
        {"{name}", name.host},
        {"{address}", address},
        {"{user}", name.user},
        {"{password}", name.secret},
    };
    std::string out;
    for (std::size_t i = 0; i < pattern.size();) {
        bool replaced = false;
        for (const auto& [key, value] : values)
            if (pattern.substr(i, key.size()) == key) {
                out += percentEncoded(value);
                i += key.size();
                replaced = true;
                break;
            }
        if (!replaced)
            out += pattern[i++];
    }
    return out;
}

std::string protocolUrl(const Name& name, std::string_view address) {
    std::string base = name.url;
    const auto query = base.find('?');
    if (query != std::string::npos)
        base.resize(query);
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    if (!endsNoCase(base, "/nic/update"))
        base += "/nic/update";
    return base + "?hostname=" + percentEncoded(name.host) + "&myip=" + percentEncoded(address);
}

// The state section is the name's id and keys start with "v4." or "v6."; a stored revision that
// differs from the name's, or is absent, gives freshFact, so results of an older version of the
// name are ignored.
Fact factOf(const conf::Settings& state, const Name& name, Family family) {
    const std::string& s = name.id;
    const std::string k = familyKey(family) + ".";
    Fact f;
    f.revision = state.get(s, k + "revision");
    if (f.revision != name.revision)
        return freshFact(name.revision);
    const long long big = 1LL << 62;
    f.address = state.get(s, k + "address");
    f.acceptedAt = state.getInt(s, k + "accepted", 0, 0, big);
    f.tried = state.get(s, k + "tried");
    f.triedAt = state.getInt(s, k + "tried_at", 0, 0, big);
    f.failures = static_cast<int>(state.getInt(s, k + "failures", 0, 0, 1000000));
    f.nextTry = state.getInt(s, k + "next_try", 0, 0, big);
    f.answer = state.get(s, k + "answer");
    return f;
}

void setFact(conf::Settings& state, const Name& name, Family family, const Fact& f) {
    const std::string& s = name.id;
    const std::string k = familyKey(family) + ".";
    state.set(s, k + "revision", f.revision);
    state.set(s, k + "address", f.address);
    state.setInt(s, k + "accepted", f.acceptedAt);
    state.set(s, k + "tried", f.tried);
    state.setInt(s, k + "tried_at", f.triedAt);
    state.setInt(s, k + "failures", f.failures);
    state.setInt(s, k + "next_try", f.nextTry);
    // The answer is cut to its first line before it is stored.
    state.set(s, k + "answer", firstLine(f.answer));
}

Stop stopOf(const conf::Settings& state, const Name& name) {
    return {state.get(name.id, "stop.revision"), state.get(name.id, "stop.reason")};
}

void setStop(conf::Settings& state, const Name& name, const Stop& stop) {
    state.set(name.id, "stop.revision", stop.revision);
    // The reason is cut to its first line before it is stored.
    state.set(name.id, "stop.reason", firstLine(stop.reason));
}

// Rebuilds the state from scratch, keeping only the known keys of the listed names, so sections of
// removed names and unknown keys are dropped.
void forgetOthers(conf::Settings& state, const std::vector<Name>& names) {
    conf::Settings kept;
    for (const Name& n : names)
        for (const char* key :
             {"stop.revision", "stop.reason", "v4.revision", "v4.address", "v4.accepted",
              "v4.tried", "v4.tried_at", "v4.failures", "v4.next_try", "v4.answer", "v6.revision",
              "v6.address", "v6.accepted", "v6.tried", "v6.tried_at", "v6.failures", "v6.next_try",
              "v6.answer"})
            if (const std::string v = state.get(n.id, key, "\x01"); v != "\x01")
                kept.set(n.id, key, v);
    state = kept;
}

// The order matters: not carried, stopped and no address come first, and only then does force skip
// both the wait and the unchanged test. A Fact from an older revision counts as fresh. Waiting
// holds while failures is above 0 and now is before nextTry; Unchanged needs the same accepted
// address and either no refresh or an acceptance within the refresh span.
Step decide(const Name& name, Family family, const Fact& fact, const Stop& stop,
            std::string_view address, std::int64_t now, bool force, const Settings& settings) {
    if (!name.carries(family))
        return Step::NotCarried;
    if (stop.stopped(name))
        return Step::Stopped;
    if (address.empty())
        return Step::NoAddress;
    const Fact f = fact.revision == name.revision ? fact : freshFact(name.revision);
    if (force)
        return Step::Send;
    if (f.failures > 0 && now < f.nextTry)
        return Step::Waiting;
    if (f.address == address &&
        (settings.refresh.count() == 0 || now - f.acceptedAt < settings.refresh.count()))
        return Step::Unchanged;
    return Step::Send;
}

// Doubles from first once per failure after the first and caps at most; with 60 and 1800 seconds,
// failures 1 to 6 give 60, 120, 240, 480, 960 and 1800 (1920 capped). The loop stops once the cap
// is reached, so a large count does not keep doubling.
std::chrono::seconds retryDelay(int failures, std::chrono::seconds first,
                                std::chrono::seconds most) {
    if (failures < 1)
        return std::chrono::seconds(0);
    std::chrono::seconds d = first;
    for (int i = 1; i < failures && d < most; ++i)
        d *= 2;
    return std::min(d, most);
}

// Records every try. Accepted stores the address and clears failures and nextTry; Transient adds a
// failure and sets nextTry from retryDelay, e.g. a third failure in a row with 60 and 1800 seconds
// gives now plus 240; Permanent clears nextTry and leaves the accepted address and failure count
// as they were.
Fact afterTry(Fact fact, const Name& name, std::string_view address, const Answer& answer,
              std::int64_t now, const Settings& settings) {
    if (fact.revision != name.revision)
        fact = freshFact(name.revision);
    fact.tried = std::string(address);
    fact.triedAt = now;
    fact.answer = answer.words;
    switch (answer.verdict) {
    case Verdict::Accepted:
        fact.address = std::string(address);
        fact.acceptedAt = now;
        fact.failures = 0;
        fact.nextTry = 0;
        break;
    case Verdict::Transient:
        fact.failures += 1;
        fact.nextTry =
            now + retryDelay(fact.failures, settings.retryFirst, settings.retryMost).count();
        break;
    case Verdict::Permanent:
        fact.nextTry = 0;
        break;
    }
    return fact;
}

std::string resultLine(const Fact& fact, const Stop& stop, Step step,
                       const std::function<std::string(std::int64_t)>& timeText) {
    if (step == Step::NotCarried)
        return {};
    if (step == Step::Stopped)
        return "stopped: " + stop.reason + " (change the name's settings to try again)";
    std::string line = fact.address.empty()
                           ? std::string("nothing accepted yet")
                           : fact.address + " accepted " + timeText(fact.acceptedAt);
    const bool lastFailed =
        fact.triedAt && (fact.tried != fact.address || fact.triedAt != fact.acceptedAt);
    if (lastFailed)
        line += "; the try at " + timeText(fact.triedAt) + " failed: " + fact.answer;
    else if (!fact.answer.empty())
        line += " (" + fact.answer + ")";
    if (step == Step::Waiting)
        line += "; next try " + timeText(fact.nextTry);
    else if (step == Step::NoAddress)
        line += "; nothing sent: no address of this family confirmed";
    return line;
}

} // namespace vt::names
