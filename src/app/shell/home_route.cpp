/*
 * The page has no parent yet; the navigator's resetTo adopts it.
 */
#include "app/shell/home_route.h"

#include "app/home/home_page.h"

QWidget* createHomePage()
{
    return new HomePage;
}
