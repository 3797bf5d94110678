#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vornel {

// SHA-256 fed in pieces, for files too large to hold. Not thread-safe; one owner.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // 64 lowercase hexadecimal characters. Ends the hashing: call once.
    std::string hex_digest();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace vornel
