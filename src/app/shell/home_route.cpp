#include "ui/home_route.h"

#include "screens/home_page.h"

QWidget* createHomePage() { return new HomePage; }
