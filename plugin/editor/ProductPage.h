#pragma once

#include <string>

namespace pelmora
{

/** The maker's product page, opened from the editor's footer and from the
    quick reference: its address and the short form shown as link text (host
    and path, no scheme). Both are build settings; see the README. */
struct ProductPage
{
    std::string address;
    std::string shortForm;
};

const ProductPage& productPage();

} // namespace pelmora
