/*
 * Compares file identities by value, asking the system nothing.
 */
#include "platform/file_identity.h"

namespace dorvaxel {

bool isSameIdentity(const FileIdentity& a, const FileIdentity& b) {
  // Two default identities (0, 0) match too.
  return a.device == b.device && a.number == b.number;
}

}  // namespace dorvaxel
