#include "core/server/api_server_p.h"

// The route groups, in the order the router tries their routes: of two patterns that match
// the same path, the one declared first wins (PUT /api/dish/available of the kitchen before
// PUT /api/dish/<id> of the dishes), and a 405 lists the methods in that order. Payments come
// last: their PUT /api/order/<id> would take every PUT /api/order/<name> declared after it.

void ApiServerPrivate::ensureRoutes()
{
    auto& st = s();
    if (st.routesBuilt)
        return;
    st.routesBuilt = true;
    ApiServer::installCoreRoutes();
    ApiServer::installEventRoutes();
    ApiServer::installPageRoutes();
    ApiServer::installPhoneRoutes();
    ApiServer::installUpdateRoutes();
    ApiServer::installExternalRoutes();
    ApiServer::installKitchenRoutes();
    ApiServer::installDishRoutes();
    ApiServer::installTableRoutes();
    ApiServer::installStaffRoutes();
    ApiServer::installMemberRoutes();
    ApiServer::installShiftRoutes();
    ApiServer::installReportRoutes();
    ApiServer::installPaymentRoutes();
}
