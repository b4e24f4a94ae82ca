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
    if (missing || (name.typeId() == QMetaType::QString && name.toString().trimmed().isEmpty()))
        throw RefusedError(QStringLiteral("会员姓名不能为空"));
}

qint64 MemberService::addMember(Record member)
{
    const QVariant name = member.value(kName);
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

qint64 MemberService::recharge(qint64 memberId, double amount)
{
    // Written so that NaN fails too.
    if (!(amount > 0 && amount <= kMaxTopUp))
        throw RefusedError(QStringLiteral("充值金额必须在0-100000之间"));
    DBHelper::Transaction tx;
    const qint64 changed = DBHelper::recharge(memberId, amount);
    if (changed == 0)
        throw RefusedError(QStringLiteral("会员不存在"), 404);
    tx.commit();
    return changed;
}
