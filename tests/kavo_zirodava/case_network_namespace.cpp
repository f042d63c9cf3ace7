// Each case of the program tests in a network namespace of its own, whose
// only interface is loopback: the programs a case starts bind the ports
// their projects name (the shipped projects' 47000 among them), and a
// program whose link cannot bind ends. Cases of this program run beside one
// another and beside other test programs; in a namespace of its own a case
// holds its ports alone and reaches nothing of another's. The programs of
// one case still reach each other (the namespace is the process's, and
// their processes inherit it).
#include <gtest/gtest.h>

#include "kavo_zirodava/own_network_namespace.h"
#include "support/requirement.h"

namespace Kavo::test {
namespace {

class CaseNetworkNamespace : public ::testing::Environment {
public:
    void SetUp() override {
        if (const auto why = enter_own_network_namespace()) {
            KAVO_MISSING("a network namespace of the case's own: " + *why);
        }
    }
};

const auto* const kCaseNetworkNamespace = ::testing::AddGlobalTestEnvironment(new CaseNetworkNamespace);

} // namespace
} // namespace Kavo::test
