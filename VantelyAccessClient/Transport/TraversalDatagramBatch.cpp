#include "VantelyAccessClient/Transport/TraversalDatagramBatch.hpp"

#include <algorithm>

namespace vantely {

ByteView TraversalDatagramBatch::bytes(std::size_t index) const {
    const Entry& entry = entries_.at(index);
    return ByteView(bytes_).subspan(entry.offset, entry.length);
}

const TraversalEndpoint& TraversalDatagramBatch::source(std::size_t index) const {
    return sources_[entries_.at(index).source];
}

namespace {

/// Room for `more` elements, at least doubling: a read pass reserves again
/// for each receive it makes, and exact growth would copy the pass each time.
template <class Vector>
void reserveMore(Vector& vector, std::size_t more) {
    std::size_t needed = vector.size() + more;
    if (needed > vector.capacity()) vector.reserve(std::max(needed, 2 * vector.capacity()));
}

}  // namespace

void TraversalDatagramBatch::reserve(std::size_t count, std::size_t length) {
    reserveMore(entries_, count);
    reserveMore(bytes_, length);
}

void TraversalDatagramBatch::add(ByteView bytes, const TraversalEndpoint& source) {
    if (sources_.empty() || sources_.back() != source) sources_.push_back(source);
    entries_.push_back({bytes_.size(), bytes.size(), sources_.size() - 1});
    append(bytes_, bytes);
}

void TraversalDatagramBatch::keepFirst(std::size_t count) {
    if (count >= entries_.size()) return;
    bytes_.resize(entries_[count].offset);
    sources_.resize(count == 0 ? 0 : entries_[count - 1].source + 1);
    entries_.resize(count);
}

}  // namespace vantely
