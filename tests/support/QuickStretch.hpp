#pragma once

#include "seal/Seal.hpp"

#include <algorithm>
#include <string>

// The code stretched as quickly as a keyed hash: what the links do with the stretched code is
// what the tests that use it are about; the real stretch runs in
// SealedLink.TheCodeIsStretchedBesideTheFrameLoop (and in every end-to-end test of the code).
inline bool quickStretch(const std::string& code, const Salt& salt, Key& stretched) {
    Key key{};
    std::copy(salt.begin(), salt.end(), key.begin());
    Nonce asNonce{};
    std::copy_n(code.begin(), std::min(code.size(), asNonce.size()), asNonce.begin());
    stretched = linkKeys(key, asNonce).toServer;
    return true;
}
