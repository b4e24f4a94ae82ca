#include "core/server/api_server_p.h"

// Employees, staff login, password change, attendance and the operation log.
// Until they are built, their routes keep the table's placeholder (501 "该接口尚未开放").
void ApiServer::installStaffRoutes() {}
