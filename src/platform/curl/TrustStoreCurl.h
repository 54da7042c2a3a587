#pragma once

#include <string>

typedef void CURL;

namespace mirn {

// The certificate authorities an HTTP session trusts, found the way OpenSSL programs find them:
// the system's store as a bundle file and a hashed directory, each replaced by the file named in
// SSL_CERT_FILE and the directories (colon-separated) named in SSL_CERT_DIR when the user sets
// them. Read from the environment when a session is made, on the main thread.
struct TrustStore {
    std::string bundle;
    std::string directory;

    static TrustStore fromEnvironment();

    // Makes `easy` trust these authorities. Both are read when a chain needs an authority, not
    // up front: OpenSSL reads the directory's file of the authority's hash, and the bundle is
    // searched for the authority's name (parsed whole, it would hold about 1 MB for as long as
    // the session lives). Called on the session's worker thread; the store must outlive `easy`.
    void apply(CURL* easy) const;
};

} // namespace mirn
