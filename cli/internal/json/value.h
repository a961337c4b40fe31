// A free-form JSON value as the service sent it (a policy's intermediate
// representation, an error detail). The tree itself lives in tree.h; most
// code only passes values along and writes them.
#pragma once

#include <memory>

namespace orvane::json {

struct Tree;  // tree.h

// An immutable tree; copies share it.
class Value {
 public:
  explicit Value(std::shared_ptr<const Tree> tree) : tree_(std::move(tree)) {}

  const Tree& tree() const { return *tree_; }

  friend bool operator==(const Value& a, const Value& b);

 private:
  std::shared_ptr<const Tree> tree_;
};

}  // namespace orvane::json
