/*
 * Turns records, lists of records and parsed JSON trees into jq values. The two list forms meet in
 * PackedValues<T>: a List's records go through ValuesOf, a RecordList hands its values out
 * directly, and the table in Fields<T> then supplies each key and kind. jq's setters take over the
 * references passed to them and return the new container, so each result must replace the old
 * handle, and the caller owns what is returned. The templates are instantiated at the end for the
 * supported records.
 */
#include "cli/internal/api/jv_records.h"

#include <array>
#include <string_view>

#include "cli/internal/api/fields.h"
#include "cli/internal/json/tree.h"

namespace orvane::api {
// Named rather than anonymous: the list conversions below are templates
// whose lambdas hold these types.
namespace jv_building {

// The length is passed along, so the text needs no terminator and may contain zero bytes.
jv textToJv(std::string_view text) { return jv_string_sized(text.data(), static_cast<int>(text.size())); }

jv treeToJv(const nlohmann::json& node) {
  switch (node.type()) {
    case nlohmann::json::value_t::null: return jv_null();
    case nlohmann::json::value_t::boolean: return jv_bool(node.get<bool>());
    // jq numbers are made from doubles here, so integers beyond 2^53 may be rounded:
    // 9007199254740993 becomes 9007199254740992.
    case nlohmann::json::value_t::number_integer: return jv_number(static_cast<double>(node.get<int64_t>()));
    case nlohmann::json::value_t::number_unsigned: return jv_number(static_cast<double>(node.get<uint64_t>()));
    case nlohmann::json::value_t::number_float: return jv_number(node.get<double>());
    case nlohmann::json::value_t::string: return textToJv(node.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
      jv array = jv_array_sized(static_cast<int>(node.size()));
      for (const auto& item : node) array = jv_array_append(array, treeToJv(item));
      return array;
    }
    case nlohmann::json::value_t::object: {
      jv object = jv_object();
      for (const auto& [key, item] : node.items()) object = jv_object_set(object, textToJv(key), treeToJv(item));
      return object;
    }
    // Binary and discarded nodes have no jq counterpart and become null.
    default: return jv_null();
  }
}

// The keys of T's fields as jq strings, made once and shared by copy.
template <typename T>
class Keys {
 public:
  Keys() {
    for (size_t i = 0; i < keys_.size(); ++i) keys_[i] = textToJv(Fields<T>::list[i].key);
  }
  ~Keys() {
    for (jv& key : keys_) jv_free(key);
  }
  // A copy would hold the same references and free them a second time.
  Keys(const Keys&) = delete;
  Keys& operator=(const Keys&) = delete;

  // jv_object_set consumes its key, so each use gets a reference of its own and the stored one
  // lasts for the next record.
  jv operator[](size_t i) const { return jv_copy(keys_[i]); }

 private:
  std::array<jv, Fields<T>::list.size()> keys_;
};

template <FieldKind kind>
jv valueToJv(const PackedValue& v) {
  if constexpr (kind == FieldKind::Text) {
    return textToJv(v.text);
  } else if constexpr (kind == FieldKind::Flag) {
    return jv_bool(v.flag);
  } else if constexpr (kind == FieldKind::Integer) {
    return jv_number(static_cast<double>(v.integer));
  } else {
    // `any` must point to a value for a field of this kind; a null AnyJson behind it becomes jq's
    // null.
    return ValueToJv(*v.any);
  }
}

// A field of a record, whichever its kind.
template <typename T>
jv fieldToJv(const PackedValues<T>& values, size_t field) {
  jv value = jv_null();
  // Turns the runtime number into the compile-time index that KindOf needs: for field 2 only the
  // arm with I == 2 converts anything. A number outside the table leaves null.
  [&]<size_t... I>(std::index_sequence<I...>) {
    ((I == field ? (value = valueToJv<KindOf<T>(I)>(values[I]), 0) : 0), ...);
  }(std::make_index_sequence<Fields<T>::list.size()>());
  return value;
}

// The place of `key` among T's fields; none when T has no such field.
template <typename T>
std::optional<size_t> fieldOf(std::string_view key) {
  for (size_t i = 0; i < Fields<T>::list.size(); ++i) {
    if (Fields<T>::list[i].key == key) return i;
  }
  return std::nullopt;
}

// Calls `visit` with each element's values while it returns true: each
// element's texts only for the fields in `wanted`.
template <typename T, typename Visit>
void forEachValues(const RecordList<T>& list, FieldSet wanted, Visit&& visit) {
  bool going = true;
  // The callback can't end the walk, so after `visit` returns false the remaining elements are
  // still passed over, but not visited.
  list.forEachPacked([&](const PackedValues<T>& values) { going = going && visit(values); }, wanted);
}
// The records already exist in full, so the wanted set is ignored, and the loop can stop early.
template <typename T, typename Visit>
void forEachValues(const List<T>& list, FieldSet, Visit&& visit) {
  for (const T& record : *list) {
    if (!visit(ValuesOf(record))) return;
  }
}

template <typename T>
bool isAbsent(const List<T>& list) { return !list; }
template <typename T>
bool isAbsent(const RecordList<T>& list) { return list.absent(); }

template <typename T>
struct ElementOf;
template <typename T>
struct ElementOf<List<T>> { using type = T; };
template <typename T>
struct ElementOf<RecordList<T>> { using type = T; };

template <typename T>
jv packedToJv(const PackedValues<T>& values, const Keys<T>& keys) {
  jv object = jv_object();
  // The comma fold runs from left to right, each step taking the object that the previous one
  // returned.
  [&]<size_t... I>(std::index_sequence<I...>) {
    ((object = jv_object_set(object, keys[I], valueToJv<KindOf<T>(I)>(values[I]))), ...);
  }(std::make_index_sequence<Fields<T>::list.size()>());
  return object;
}

}  // namespace jv_building

jv ValueToJv(const json::Value& value) { return jv_building::treeToJv(value.tree().node); }

jv ValueToJv(const AnyJson& value) { return value ? ValueToJv(*value) : jv_null(); }

template <typename T>
jv RecordToJv(const T& record) {
  const jv_building::Keys<T> keys;
  return jv_building::packedToJv<T>(ValuesOf(record), keys);
}

template <typename T>
jv ListToJv(const List<T>& list) {
  // An absent list becomes null, while an empty one becomes an empty array.
  if (!list) return jv_null();
  const jv_building::Keys<T> keys;
  jv array = jv_array_sized(static_cast<int>(list->size()));
  for (const T& record : *list) array = jv_array_append(array, jv_building::packedToJv<T>(ValuesOf(record), keys));
  return array;
}

template <typename T>
jv ListToJv(const RecordList<T>& list) {
  if (list.absent()) return jv_null();
  const jv_building::Keys<T> keys;
  jv array = jv_array_sized(static_cast<int>(list.size()));
  list.forEachPacked([&](const PackedValues<T>& values) { array = jv_array_append(array, jv_building::packedToJv<T>(values, keys)); });
  return array;
}

// Returns false only for an absent list; an empty list, or a visitor that stops early, still gives
// true. The visitor receives the reference to each value, and nothing here frees it afterwards.
template <typename L>
bool EachElementToJv(const L& list, std::optional<std::string_view> key, const std::function<bool(jv)>& visit) {
  using T = typename jv_building::ElementOf<L>::type;
  if (jv_building::isAbsent(list)) return false;
  if (!key) {
    const jv_building::Keys<T> keys;
    jv_building::forEachValues(list, kAllFields, [&](const PackedValues<T>& values) {
      return visit(jv_building::packedToJv<T>(values, keys));
    });
    return true;
  }
  const std::optional<size_t> field = jv_building::fieldOf<T>(*key);
  // For "slug" of Org, field 2, the set is 4. An unknown key asks for no texts, and each element
  // visited then yields null, as a missing key does in jq.
  const FieldSet wanted = field ? FieldSet{1} << *field : FieldSet{0};
  jv_building::forEachValues(list, wanted, [&](const PackedValues<T>& values) {
    return visit(field ? jv_building::fieldToJv<T>(values, *field) : jv_null());
  });
  return true;
}

#define ORVANE_JV_RECORD(T) template jv RecordToJv(const T&);
#define ORVANE_JV_LIST(T)                      \
  ORVANE_JV_RECORD(T)                          \
  template jv ListToJv(const List<T>&);        \
  template jv ListToJv(const RecordList<T>&); \
  template bool EachElementToJv(const List<T>&, std::optional<std::string_view>, const std::function<bool(jv)>&); \
  template bool EachElementToJv(const RecordList<T>&, std::optional<std::string_view>, const std::function<bool(jv)>&);
// Of the single records only these two get a conversion; using RecordToJv with another one fails
// at link time until it is added here.
ORVANE_JV_RECORD(Artifact)
ORVANE_JV_RECORD(ArtifactWithConfig)
ORVANE_LIST_RECORDS(ORVANE_JV_LIST)
#undef ORVANE_JV_LIST
#undef ORVANE_JV_RECORD

}  // namespace orvane::api
