/*
 * Defines the listener's default construction, copying and destruction out of line, in one place.
 */
#include "NodePick/NodeListener.h"

namespace nodepick {

NodeListener::NodeListener() = default;
NodeListener::NodeListener(const NodeListener&) = default;
NodeListener& NodeListener::operator=(const NodeListener&) = default;
NodeListener::~NodeListener() = default;

}  // namespace nodepick
