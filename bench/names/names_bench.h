// What the names benchmarks share: the installed program set up with names beside its
// catalogue, the authoritative server asked directly (one UDP question, no process started),
// and the updates the servers saw. Header-only.
#pragma once

#include "catalogue/store/store.h"
#include "names/store.h"
#include "tests/address/installed.h"
#include "tests/names/peers.h"

#include <ldns/ldns.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace vt::namesbench {

using namestest::dnsName;
using namestest::dnsUpdates;
using namestest::httpName;
using namestest::peersDir;

// The A record BIND at 192.0.2.53 answers for name ("" when none or no answer in 1 s).
inline std::string askA(const std::string& name) {
    ldns_resolver* r = ldns_resolver_new();
    ldns_rdf* server = ldns_rdf_new_frm_str(LDNS_RDF_TYPE_A, "192.0.2.53");
    ldns_resolver_push_nameserver(r, server);
    ldns_rdf_deep_free(server);
    ldns_resolver_set_timeout(r, {1, 0});
    ldns_resolver_set_retry(r, 1);
    ldns_resolver_set_recursive(r, false);
    ldns_rdf* owner = ldns_dname_new_frm_str(name.c_str());
    ldns_pkt* p = ldns_resolver_query(r, owner, LDNS_RR_TYPE_A, LDNS_RR_CLASS_IN, 0);
    std::string out;
    if (p) {
        ldns_rr_list* answer = ldns_pkt_answer(p);
        for (std::size_t i = 0; answer && i < ldns_rr_list_rr_count(answer) && out.empty(); ++i) {
            const ldns_rr* rr = ldns_rr_list_rr(answer, i);
            if (ldns_rr_get_type(rr) == LDNS_RR_TYPE_A) {
                char* text = ldns_rdf2str(ldns_rr_rdf(rr, 0));
                out = text ? text : "";
                std::free(text);
            }
        }
        ldns_pkt_free(p);
    }
    ldns_rdf_deep_free(owner);
    ldns_resolver_deep_free(r);
    return out;
}

// The requests the HTTP update protocol's server received so far.
inline int httpRequests() {
    return namestest::linesWith(namestest::peersDir() + "/http/requests.log", "/nic/update");
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace vt::namesbench
