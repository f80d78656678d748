#include "protocol.h"

#include <gtest/gtest.h>

namespace qz::service {
namespace {

TEST(Protocol, Placeholder) {}

}  // namespace
}  // namespace qz::service
