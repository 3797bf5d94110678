/*
 * Feeds SHA-256 input to a GLib checksum, keeping GLib out of the header.
 */
#include "base/sha256.h"

#include <glib.h>

namespace vornel {

struct Sha256::State {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    ~State() { g_checksum_free(checksum); }
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {}
// Defined here, where State is complete, so unique_ptr can delete it.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    g_checksum_update(m_state->checksum, reinterpret_cast<const guchar*>(bytes.data()),
                      static_cast<gssize>(bytes.size()));
}

// The checksum owns the digest text; the return copies it.
std::string Sha256::hex_digest() { return g_checksum_get_string(m_state->checksum); }

}  // namespace vornel
