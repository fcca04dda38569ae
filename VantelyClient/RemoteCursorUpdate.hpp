#pragma once

#include <utility>
#include <variant>

#include "Platform/Core/Hashing.hpp"
#include "VantelyClient/RemoteCursorImage.hpp"
#include "VantelyClient/RemoteCursorOwnership.hpp"
#include "VantelyClient/RemotePointerPosition.hpp"

namespace vantely {

/// One change of the remote cursor as a session reports it.
struct RemoteCursorUpdate {
    /// A new cursor picture.
    struct Shape {
        RemoteCursorImage image;
    };
    /// Shown or hidden.
    struct Visibility {
        bool isVisible = false;
    };
    struct Ownership {
        RemoteCursorOwnership ownership = RemoteCursorOwnership::unknown;
    };
    /// Where the remote cursor now is.
    struct Position {
        RemotePointerPosition position;
    };
    /// The viewer should show its standard arrow.
    struct FallbackArrow : PayloadFreeCase<FallbackArrow> {};
    /// No cursor at all.
    struct Hidden : PayloadFreeCase<Hidden> {};
    using Value = std::variant<Shape, Visibility, Ownership, Position, FallbackArrow, Hidden>;

    Value value;

    static RemoteCursorUpdate shape(RemoteCursorImage image) { return {Shape{std::move(image)}}; }
    static RemoteCursorUpdate visibility(bool isVisible) { return {Visibility{isVisible}}; }
    static RemoteCursorUpdate ownership(RemoteCursorOwnership ownership) { return {Ownership{ownership}}; }
    static RemoteCursorUpdate position(RemotePointerPosition position) { return {Position{position}}; }
    static RemoteCursorUpdate fallbackArrow() { return {FallbackArrow{}}; }
    static RemoteCursorUpdate hidden() { return {Hidden{}}; }
};

}  // namespace vantely
