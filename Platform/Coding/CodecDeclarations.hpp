#pragma once

#include <nlohmann/json_fwd.hpp>

// For headers of values with a JSON form of their own, which declare their
// coder here and define it in their .cpp:
//
//   template <>
//   struct vantely::coding::Codec<Snapshot> {
//       static JSON encode(const Snapshot& snapshot);
//       static Snapshot decode(const JSON& json);
//   };
//
// and for templates that produce canonical JSON. Only names are declared:
// whatever encodes or decodes includes Codec.hpp.

namespace vantely::coding {

using JSON = nlohmann::json;

/// Encoding and decoding of one type; Codec.hpp specialises it for every
/// shape the system uses.
template <class T>
struct Codec;

/// Compact text with members in byte order of their keys: defined in
/// Codec.hpp. Its return type is deduced there, so a template that calls it
/// fails to compile, rather than to link, where Codec.hpp is missing.
template <class T>
auto canonicalJSON(const T& value);

}  // namespace vantely::coding
