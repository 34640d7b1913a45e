/*
 * Only the system and generic categories get a number: ENOENT, value 2, ends in "(os error 2)".
 */
#include "platform/io_error.h"


namespace velorin::platform {

std::string io_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
  }
  return error.message();
}

}  // namespace velorin::platform
