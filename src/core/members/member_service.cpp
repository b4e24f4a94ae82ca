/*
 * Checks member changes and top-ups and writes them through DBHelper, each write inside a
 * DBHelper::Transaction whose commit() is the last step before the answer. A throw on the way
 * leaves the transaction uncommitted. Checks that need no database run before the transaction
 * opens. A top-up also checks inside it, because the row count of the balance update is what shows
 * whether the member exists.
 */
#include "core/members/member_service.h"

#include "core/data/db_helper.h"
#include "core/platform/clock.h"
#include "core/utils/app_error.h"

namespace
{
const QString kName = QStringLiteral("name");
} // namespace

void MemberService::checkName(const QVariant& name)
{
    const bool missing = !name.isValid() || name.isNull();
    // Trimming serves this test only: a name of blanks is refused, while one with blanks around
    // its text passes and keeps them.
    if (missing || (name.typeId() == QMetaType::QString && name.toString().trimmed().isEmpty()))
        throw RefusedError(QStringLiteral("会员姓名不能为空"));
}

// The record is taken by value, so the fields overwritten below leave the caller's copy as it was.
qint64 MemberService::addMember(Record member)
{
    const QVariant name = member.value(kName);
    // Runs before the type test, so an absent name is reported as empty and not as being of the
    // wrong type.
    checkName(name);
    if (name.typeId() != QMetaType::QString)
        throw AppError(QStringLiteral("name必须为文本"));
    // A balance comes only from top-ups and payments; the name is stored as typed.
    member.insert(QStringLiteral("balance"), 0.0);
    member.insert(QStringLiteral("points"), qint64(0));
    member.insert(QStringLiteral("created_at"), Clock::nowIso());
    DBHelper::Transaction tx;
    const qint64 id = DBHelper::addMember(member);
    tx.commit();
    return id;
}

qint64 MemberService::updateMember(qint64 memberId, const Record& fields)
{
    DBHelper::Transaction tx;
    const qint64 changed = DBHelper::updateMember(memberId, fields);
    tx.commit();
    return changed;
}

qint64 MemberService::deleteMember(qint64 memberId)
{
    DBHelper::Transaction tx;
    const qint64 removed = DBHelper::deleteMember(memberId);
    tx.commit();
    return removed;
}

const QStringList& MemberService::topUpMethods()
{
    static const QStringList methods { QStringLiteral("现金"), QStringLiteral("微信"),
        QStringLiteral("支付宝") };
    return methods;
}

qint64 MemberService::recharge(qint64 memberId, double amount, const QString& method,
    std::optional<qint64> operatorId, const QString& operatorName)
{
    // Written so that NaN fails too.
    if (!(amount > 0 && amount <= kMaxTopUp))
        throw RefusedError(QStringLiteral("充值金额必须在0-100000之间"));
    if (!topUpMethods().contains(method))
        throw RefusedError(QStringLiteral("参数错误: payment_method"));
    DBHelper::Transaction tx;
    const qint64 changed = DBHelper::recharge(memberId, amount);
    // No row changed means no such member; throwing here comes before the cash record, so no
    // income is booked for a top-up that reached no one.
    if (changed == 0)
        throw RefusedError(QStringLiteral("会员不存在"), 404);
    const QString name
        = DBHelper::scalar(QStringLiteral("SELECT name FROM members WHERE id = ?"), { memberId }).toString();
    // Booked as a payment's income is: without a named operator it is the administrator's.
    DBHelper::createCashRecord({ { QStringLiteral("type"), QStringLiteral("收入") },
        { QStringLiteral("amount"), amount }, { QStringLiteral("category"), QStringLiteral("会员充值") },
        { QStringLiteral("payment_method"), method },
        { QStringLiteral("operator_id"), operatorId ? QVariant(*operatorId) : QVariant() },
        { QStringLiteral("operator_name"), operatorName.isEmpty() ? QStringLiteral("管理员") : operatorName },
        { QStringLiteral("remark"), QStringLiteral("会员%1充值").arg(name) } });
    // The new balance and its cash record become final together; committing between them could
    // leave one without the other.
    tx.commit();
    return changed;
}
