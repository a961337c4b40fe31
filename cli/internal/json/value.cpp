/*
 * Builds shared immutable trees from nodes and compares Values by content, not by pointer.
 */
#include "cli/internal/json/tree.h"

namespace orvane::json {

Value MakeValue(nlohmann::json node) { return Value(std::make_shared<const Tree>(Tree{std::move(node)})); }

bool operator==(const Value& a, const Value& b) { return a.tree_->node == b.tree_->node; }

}  // namespace orvane::json
