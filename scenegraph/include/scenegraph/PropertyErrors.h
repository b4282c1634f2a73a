#pragma once

#include <exception>

#include <scenegraph/Visibility.h>

namespace HalvexSG {

// Errors of the property layer. They carry no data and write no last-error text.

class HX_SG_VISIBLE property_not_found_error : public std::exception {
 public:
  const char* what() const noexcept override { return "Property not found"; }
};

class HX_SG_VISIBLE property_type_error : public std::exception {
 public:
  const char* what() const noexcept override { return "Property type does not match"; }
};

class HX_SG_VISIBLE property_key_exists_error : public std::exception {
 public:
  const char* what() const noexcept override { return "Property key already exists"; }
};

}  // namespace HalvexSG
