#include "services/api_server_p.h"

// The pages served to phones: /, /order, /download.
// Until they are built, their routes keep the table's placeholder (501 "该接口尚未开放").
void ApiServer::installPageRoutes() {}
