#pragma once

class QWidget;

// The page a login leads to.
QWidget* createHomePage();
