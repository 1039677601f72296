#pragma once
// Stands in for one listening process of the ports view until the ports
// feature lands; that feature replaces this header with its real record.
namespace clarn {

struct PortEntry {};

}  // namespace clarn
