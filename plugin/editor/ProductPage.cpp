/*
 * Builds the product page once, from build settings, on first call.
 */
#include "ProductPage.h"

#include "ProductPageConfig.h"

namespace pelmora
{

const ProductPage& productPage()
{
    static const ProductPage page { TESMAR_PRODUCT_PAGE_URL, TESMAR_PRODUCT_PAGE_SHORT };
    return page;
}

} // namespace pelmora
