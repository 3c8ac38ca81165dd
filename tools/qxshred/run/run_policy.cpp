/*
 * Fills the policy from the command line and turns it into a JSON object and back. Both directions
 * walk the tuple of fieldsOf() with the same index sequence and name table, so each value is read
 * under the key it was written with.
 */
#include "run_policy.h"

#include <utility>

namespace qxshred {

namespace {

using Fields = decltype(fieldsOf(std::declval<const RunPolicy&>()));

// The names of the fields of fieldsOf(), in its order.
constexpr const char* kFieldNames[] = {"passes",  "phase",    "remove",  "verify",     "verbose",
                                       "quiet",   "trace",    "force",   "testWindow", "receipt",
                                       "journal", "resuming", "progress"};
// Only the number of names is checked: names in the wrong order still compile and put values under
// misleading keys.
static_assert(sizeof kFieldNames / sizeof kFieldNames[0] == std::tuple_size<Fields>::value,
              "one name for each field of RunPolicy");

template <std::size_t... I, typename Tuple>
void putFields(nlohmann::json& value, const Tuple& fields, std::index_sequence<I...>) {
    ((value[kFieldNames[I]] = std::get<I>(fields)), ...);
}

// The tuple holds references, so even this copy writes into the caller's policy. at() throws on a
// missing key; unknown keys are ignored.
template <std::size_t... I, typename Tuple>
void takeFields(const nlohmann::json& value, Tuple fields, std::index_sequence<I...>) {
    ((value.at(kFieldNames[I]).get_to(std::get<I>(fields))), ...);
}

constexpr auto kFieldOrder = std::make_index_sequence<std::tuple_size<Fields>::value>{};

}  // namespace

// The three paths become flags that say only whether one was given; progress keeps its default,
// false.
RunPolicy policyOf(const Options& options) {
    RunPolicy policy;
    policy.passes = options.passes;
    policy.phase = options.phase;
    policy.remove = options.remove;
    policy.verify = options.verify;
    policy.verbose = options.verbose;
    policy.quiet = options.quiet;
    policy.trace = options.trace;
    policy.force = options.force;
    policy.testWindow = options.testWindow;
    policy.receipt = !options.receipt.empty();
    policy.journal = !options.journal.empty();
    policy.resuming = !options.resume.empty();
    return policy;
}

nlohmann::json toJson(const RunPolicy& policy) {
    nlohmann::json value = nlohmann::json::object();
    putFields(value, fieldsOf(policy), kFieldOrder);
    return value;
}

RunPolicy policyFromJson(const nlohmann::json& value) {
    RunPolicy policy;
    takeFields(value, fieldsOf(policy), kFieldOrder);
    return policy;
}

}  // namespace qxshred
