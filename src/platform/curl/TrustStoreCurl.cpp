#include "platform/curl/TrustStoreCurl.h"

#include <cstdlib>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace mirn {

namespace {

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

std::string environmentOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    if (value && *value)
        return value;
    return fallback ? fallback : "";
}

// Adds every certificate of the bundle whose subject is `name` to the lookup's store, and
// answers one of them as the store keeps it.
int lookupInBundle(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                   X509_OBJECT* found) {
    const auto* bundle = static_cast<const std::string*>(X509_LOOKUP_get_method_data(lookup));
    X509_STORE* store = X509_LOOKUP_get_store(lookup);
    if (type != X509_LU_X509 || !bundle || !store)
        return 0;
    Bio input(BIO_new_file(bundle->c_str(), "r"), BIO_free);
    if (!input)
        return 0;
    bool added = false;
    while (X509* certificate = PEM_read_bio_X509_AUX(input.get(), nullptr, nullptr, nullptr)) {
        if (X509_NAME_cmp(X509_get_subject_name(certificate), name) == 0)
            added = X509_STORE_add_cert(store, certificate) == 1 || added;
        X509_free(certificate);
    }
    // The end of the file is reported as an error; it is not one here.
    ERR_clear_error();
    if (!added || !X509_STORE_lock(store))
        return 0;
    X509_OBJECT* kept =
        X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name);
    X509* certificate = kept ? X509_OBJECT_get0_X509(kept) : nullptr;
    // The answer borrows the store's certificate, as OpenSSL's own lookups answer.
    bool answered = certificate && X509_OBJECT_set1_X509(found, certificate) == 1;
    if (answered)
        X509_free(certificate);
    X509_STORE_unlock(store);
    return answered ? 1 : 0;
}

void freeBundleName(X509_LOOKUP* lookup) {
    delete static_cast<std::string*>(X509_LOOKUP_get_method_data(lookup));
}

// One method for every store: a store holds one lookup of it at most.
X509_LOOKUP_METHOD* bundleLookupMethod() {
    static X509_LOOKUP_METHOD* method = [] {
        auto* made = X509_LOOKUP_meth_new("mirn bundle by subject");
        X509_LOOKUP_meth_set_get_by_subject(made, lookupInBundle);
        X509_LOOKUP_meth_set_free(made, freeBundleName);
        return made;
    }();
    return method;
}

CURLcode addBundleLookup(CURL*, void* sslContext, void* data) {
    const auto& bundle = *static_cast<const std::string*>(data);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    // libcurl may share one store between connections: the lookup is added to it once.
    X509_LOOKUP* lookup = store ? X509_STORE_add_lookup(store, bundleLookupMethod()) : nullptr;
    if (lookup && !X509_LOOKUP_get_method_data(lookup))
        X509_LOOKUP_set_method_data(lookup, new std::string(bundle));
    return CURLE_OK;
}

} // namespace

TrustStore TrustStore::fromEnvironment() {
    const auto* version = curl_version_info(CURLVERSION_NOW);
    return TrustStore{environmentOr("SSL_CERT_FILE", version->cainfo),
                      environmentOr("SSL_CERT_DIR", version->capath)};
}

void TrustStore::apply(CURL* easy) const {
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, directory.empty() ? nullptr : directory.c_str());
    if (bundle.empty())
        return;
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, addBundleLookup);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &bundle);
}

} // namespace mirn
