#include "core/server/api_server_p.h"

// Dishes, dish sets, specifications, dish pictures and inventory.
// Until they are built, their routes keep the table's placeholder (501 "该接口尚未开放").
void ApiServer::installDishRoutes() {}
