#include "console/templates.h"

#include <map>
#include <stdexcept>

namespace presentia::server::console {

namespace {

const char *const kLayout = R"html(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>{{title}} - Presentia console</title><link rel="stylesheet" href="/static/console.css">
{{#refresh}}<script src="/static/today.js" defer></script>{{/refresh}}
</head><body><a class="skip" href="#main">Skip to the content</a>
{{#who}}<header><nav id="nav" aria-label="Console"><a href="/today"{{#todayCurrent}} aria-current="page"{{/todayCurrent}}>Today</a><a href="/month"{{#monthCurrent}} aria-current="page"{{/monthCurrent}}>Month</a><a href="/leaves"{{#leavesCurrent}} aria-current="page"{{/leavesCurrent}}>Leaves</a>{{#canScreens}}<a href="/screenshots"{{#screenshotsCurrent}} aria-current="page"{{/screenshotsCurrent}}>Screenshots</a>{{/canScreens}}{{#isAdmin}}<a href="/employees"{{#employeesCurrent}} aria-current="page"{{/employeesCurrent}}>Employees</a><a href="/holidays"{{#holidaysCurrent}} aria-current="page"{{/holidaysCurrent}}>Holidays</a><a href="/users"{{#usersCurrent}} aria-current="page"{{/usersCurrent}}>Console users</a><a href="/audit"{{#auditCurrent}} aria-current="page"{{/auditCurrent}}>Audit log</a>{{/isAdmin}}<a href="/account"{{#accountCurrent}} aria-current="page"{{/accountCurrent}}>My e-mail</a></nav>
<form id="signout-form" method="post" action="/signout"><span class="who" data-testid="signed-in">{{account}} ({{role}})</span><input type="hidden" name="csrf" value="{{csrf}}"><button id="signout" type="submit">Sign out</button></form></header>{{/who}}
<main id="main" tabindex="-1"><h1>{{title}}</h1>
{{#notice}}<p class="notice" id="notice" role="status">{{notice}}</p>{{/notice}}
{{>content}}
</main></body></html>
)html";

const std::map<std::string, std::string> kPages = {
    {"signin", R"html(<form id="signin-form" class="card" method="post" action="/signin">
{{#error}}<p class="error" id="signin-error" role="alert">{{error}}</p>{{/error}}
<input type="hidden" name="csrf" value="{{signinCsrf}}">
<label>Email <input type="email" name="email" autocomplete="username" maxlength="200" required></label>
<label>Password <input type="password" name="password" autocomplete="current-password" maxlength="256" required></label>
<button type="submit" id="signin-submit">Sign in</button></form>
)html"},
    {"error",
     R"html(<p class="error" id="error-message" role="alert">{{message}}</p><p><a href="/today">Back to Today</a></p>
)html"},
    {"today",
     R"html(<p class="muted refresh">{{dayLabel}}, {{clock}} company time. <span id="refresh-state" aria-live="polite">The page refreshes every minute.</span> <button type="button" id="refresh-toggle" hidden>Pause the refresh</button></p>
{{#holiday}}<p class="holiday" id="today-holiday">Today is a public holiday: {{holiday}}. Nobody is due, and hours worked today count as overtime.</p>{{/holiday}}
<nav class="counts" aria-label="Count and show by state"><a href="{{allHref}}" data-testid="count-all"{{^filtered}} aria-current="true"{{/filtered}}>Everyone</a>{{#counts}}<a href="{{href}}" class="count {{key}}" data-testid="count-{{key}}"{{#current}} aria-current="true"{{/current}}><span class="label">{{label}}</span> <strong data-testid="count-{{key}}-number">{{count}}</strong></a>{{/counts}}</nav>
<form method="get" action="/today" class="filters" role="search" id="today-search"><input type="hidden" name="show" value="{{show}}"><label>Search by name or e-mail <input type="search" name="q" value="{{q}}" maxlength="100" id="today-q"></label><button type="submit">Search</button>{{#searched}}<a href="/today?show={{show}}" id="today-clear">Clear the search</a>{{/searched}}</form>
<div class="scroll today-list" tabindex="0" role="region" aria-label="Today's employees"><table id="today-table"><thead><tr><th>Employee</th><th>Schedule</th><th>In</th><th>Out</th><th>State</th><th>Late</th><th>Leave</th><th>Last status</th></tr></thead><tbody>
{{#rows}}{{#teamStart}}<tr class="team"><th colspan="8" scope="colgroup" data-testid="today-team-{{id}}">{{team}} <span class="muted">({{teamSize}})</span></th></tr>{{/teamStart}}<tr data-testid="today-row-{{id}}"><td class="who"><span class="name">{{name}}</span><br><span class="muted">{{email}}</span></td><td data-label="Schedule" data-testid="today-schedule-{{id}}">{{schedule}}</td><td data-label="In" data-testid="today-in-{{id}}" class="short{{^came}} none{{/came}}">{{in}}</td><td data-label="Out" data-testid="today-out-{{id}}" class="short{{^left}} none{{/left}}">{{out}}</td><td data-label="State" class="state {{stateClass}}"><span data-testid="today-state-{{id}}">{{state}}</span>{{#note}}<br><span class="muted" data-testid="today-note-{{id}}">{{note}}</span>{{/note}}</td><td data-testid="today-late-{{id}}" class="short late-mark">{{#late}}Late{{/late}}</td><td data-label="Leave"{{^hasLeave}} class="none"{{/hasLeave}}><span data-testid="today-leave-{{id}}">{{leave}}</span>{{#pending}}<div class="pending-request" data-testid="today-pending-{{leaveId}}"><span>Pending: {{type}}, {{span}}, {{times}}; "{{reason}}", sent {{sent}}</span>{{#canApprove}}<form method="post" action="/leaves/approve" class="inline"><input type="hidden" name="csrf" value="{{csrf}}"><input type="hidden" name="leave" value="{{leaveId}}"><input type="hidden" name="back" value="user={{id}}"><input type="hidden" name="return" value="today"><button type="submit" data-testid="today-approve-{{leaveId}}" aria-label="Approve {{name}}'s leave of {{span}}">Approve</button></form><form method="post" action="/leaves/decline" class="inline"><input type="hidden" name="csrf" value="{{csrf}}"><input type="hidden" name="leave" value="{{leaveId}}"><input type="hidden" name="back" value="user={{id}}"><input type="hidden" name="return" value="today"><label>Note <input type="text" name="note" maxlength="500" required data-testid="today-decline-note-{{leaveId}}"></label><button type="submit" data-testid="today-decline-{{leaveId}}" aria-label="Decline {{name}}'s leave of {{span}}">Decline</button></form>{{/canApprove}}</div>{{/pending}}</td><td data-label="Last status" data-testid="today-status-{{id}}">{{status}}</td></tr>
{{/rows}}{{^rows}}<tr><td colspan="8">{{#searched}}Nobody matches "{{q}}".{{/searched}}{{^searched}}Nobody to show.{{/searched}}</td></tr>{{/rows}}
</tbody></table></div>
{{#paged}}<nav class="pager" aria-label="Pages of the list"><span id="today-page" data-testid="today-page">Page {{page}} of {{pages}} ({{matching}} people)</span>{{#prevHref}} <a href="{{prevHref}}" id="today-prev">Previous page</a>{{/prevHref}}{{#nextHref}} <a href="{{nextHref}}" id="today-next">Next page</a>{{/nextHref}}</nav>{{/paged}}
)html"},
    {"month",
     R"html(<form method="get" action="/month" class="filters" id="month-form"><label>Month <input type="month" name="month" value="{{month}}"></label><button type="submit">Show</button>
<a id="month-prev" href="/month?month={{prev}}">Previous month</a><a id="month-next" href="/month?month={{next}}">Next month</a><a id="month-csv" href="/month.csv?month={{month}}">Download CSV</a><a id="month-xlsx" href="/month.xlsx?month={{month}}">Download XLSX</a></form>
<p class="muted">Hours worked per day, in decimal hours (8.25 is 8 hours 15 minutes). Marks: L late, V on approved leave, P leave pending, A closed automatically (an office-out was forgotten: correct it on the day), C corrected. Choose a day for its records, corrections, leaves and screenshots.</p>
<p id="month-state">{{#closed}}<strong>Closed</strong> by {{closedBy}} on {{closedAt}}: its records no longer change.{{/closed}}{{^closed}}Open: records can be corrected.{{/closed}}</p>
{{#isAdmin}}{{#closed}}<form method="post" action="/month/reopen" class="inline" id="month-reopen-form"><input type="hidden" name="csrf" value="{{csrf}}"><input type="hidden" name="month" value="{{month}}"><button type="submit" id="month-reopen">Reopen {{month}}</button></form>{{/closed}}{{^closed}}{{#ended}}<form method="post" action="/month/close" class="inline" id="month-close-form"><input type="hidden" name="csrf" value="{{csrf}}"><input type="hidden" name="month" value="{{month}}"><button type="submit" id="month-close">Close {{month}}</button></form>{{/ended}}{{/closed}}{{/isAdmin}}
<div class="scroll" tabindex="0" role="region" aria-label="Hours per employee and day"><table id="month-table" class="grid"><thead><tr><th scope="col" class="name">Employee</th>{{#days}}<th scope="col"{{#rest}} class="rest"{{/rest}}{{#isHoliday}} title="{{holiday}}"{{/isHoliday}}><span class="wd">{{weekday}}</span> {{label}}</th>{{/days}}<th scope="col">Worked h</th><th scope="col">Expected h</th><th scope="col">Late min</th><th scope="col">Active</th>{{#categories}}<th scope="col">{{name}} days</th>{{/categories}}<th scope="col">Closed automatically</th><th scope="col">Corrected</th></tr></thead><tbody>
{{#rows}}<tr data-testid="month-row-{{id}}"><th scope="row" class="name">{{name}}</th>{{#cells}}<td{{#rest}} class="rest"{{/rest}}><a href="/day?user={{id}}&amp;day={{day}}"><span class="hours" data-testid="month-cell-{{id}}-{{day}}">{{hours}}</span>{{#stillIn}}<span class="flag in">in</span>{{/stillIn}}{{#flagged}}<span class="flags" data-testid="month-flags-{{id}}-{{day}}">{{#flags}}<abbr class="flag {{cls}}" title="{{meaning}}">{{mark}}</abbr>{{/flags}}</span>{{/flagged}}</a></td>{{/cells}}<td data-testid="month-worked-{{id}}">{{worked}}</td><td data-testid="month-expected-{{id}}">{{expected}}</td><td data-testid="month-late-{{id}}">{{late}}</td><td data-testid="month-active-{{id}}">{{active}}</td>{{#leaveDays}}<td data-testid="month-leave-{{id}}-{{category}}">{{days}}</td>{{/leaveDays}}<td data-testid="month-auto-{{id}}">{{auto}}</td><td data-testid="month-corrected-{{id}}">{{corrected}}</td></tr>
{{/rows}}{{^rows}}<tr><td>No employees yet.</td></tr>{{/rows}}
</tbody></table></div>
)html"},
    {"day",
     R"html(<p><a href="/month?month={{month}}">Back to the month</a>{{#canScreens}} <a id="day-screenshots" href="/screenshots?user={{userId}}&amp;day={{day}}">Screenshots of this day</a>{{/canScreens}}</p>
<p class="muted">{{weekday}} {{day}}.{{#monthClosed}} <strong id="day-closed">The month is closed: its records no longer change until an admin reopens it.</strong>{{/monthClosed}}</p>
<h2>Attendance</h2>
<div class="scroll" tabindex="0" role="region" aria-label="Attendance records"><table id="day-records"><thead><tr><th>Office in</th><th>Office out</th><th>Hours</th><th>Closed</th>{{#canCorrect}}<th>Correct</th>{{/canCorrect}}</tr></thead><tbody>
{{#records}}<tr data-testid="record-{{id}}"><td data-testid="record-in-{{id}}">{{in}}</td><td data-testid="record-out-{{id}}">{{out}}</td><td data-testid="record-hours-{{id}}">{{hours}}</td><td data-testid="record-closed-{{id}}"{{#auto}} class="auto"{{/auto}}>{{closed}}</td>{{#canCorrect}}<td><form method="post" action="/day/correct" class="inline correction" data-testid="correct-form-{{id}}"><input type="hidden" name="csrf" value="{{csrf}}"><input type="hidden" name="user" value="{{userId}}"><input type="hidden" name="day" value="{{day}}"><input type="hidden" name="record" value="{{id}}"><label>Office in <input type="time" name="in" value="{{inValue}}" required></label><label>Office out <input type="time" name="out" value="{{outValue}}"></label><label>Reason <input type="text" name="reason" maxlength="500" required></label><button type="submit" aria-label="Correct the record from {{in}}">Correct</button></form></td>{{/canCorrect}}</tr>{{/records}}{{^records}}<tr><td colspan="4">No records.</td></tr>{{/records}}
</tbody></table></div>
{{#canCorrect}}<form method="post" action="/day/correct" class="card" id="record-add-form"><input type="hidden" name="csrf" value="{{csrf}}"><input type="hidden" name="user" value="{{userId}}"><input type="hidden" name="day" value="{{day}}">
<h2>Add a record</h2><p class="muted">For a day the desktop client did not record. An office-out earlier than the office-in is on the next day; an empty one leaves the person in.</p>
<label>Office in <input type="time" name="in" required></label><label>Office out <input type="time" name="out"></label><label>Reason <input type="text" name="reason" maxlength="500" required></label><button type="submit" id="record-add">Add the record</button></form>{{/canCorrect}}
<h2>Corrections</h2>
<div class="scroll" tabindex="0" role="region" aria-label="Corrections of the day"><table id="day-corrections"><thead><tr><th>When</th><th>By</th><th>Office in</th><th>Office out</th><th>Reason</th></tr></thead><tbody>
{{#history}}<tr><td>{{at}}</td><td>{{by}}</td><td>{{oldIn}} to {{newIn}}</td><td>{{oldOut}} to {{newOut}}</td><td>{{reason}}</td></tr>{{/history}}{{^history}}<tr><td colspan="5">No corrections.</td></tr>{{/history}}
</tbody></table></div>
<h2>Leaves</h2>
<div class="scroll" tabindex="0" role="region" aria-label="Leaves of the day"><table id="day-leaves"><thead><tr><th>Type</th><th>Days</th><th>Times</th><th>Reason</th><th>State</th></tr></thead><tbody>
{{#leaves}}<tr><td>{{type}}</td><td>{{span}}</td><td>{{times}}</td><td>{{reason}}</td><td>{{state}}</td></tr>{{/leaves}}{{^leaves}}<tr><td colspan="5">No leaves.</td></tr>{{/leaves}}
</tbody></table></div>
<h2>Activity</h2><p id="day-activity">{{activity}}{{#last}} The last report said {{last}}.{{/last}}</p>
<p id="day-locks-summary">{{lockSummary}}</p>{{#hasLocks}}<ul id="day-locks">{{#locks}}<li>{{text}}</li>{{/locks}}</ul>{{/hasLocks}}
{{#hasHours}}<div class="scroll" tabindex="0" role="region" aria-label="Activity per hour"><table id="day-hours"><thead><tr><th scope="col">Hour</th><th scope="col">Activity</th></tr></thead><tbody>
{{#hours}}<tr><th scope="row">{{hour}}:00</th><td data-testid="day-hour-{{hour}}">{{text}}</td></tr>
{{/hours}}</tbody></table></div>{{/hasHours}}
)html"},
    {"leaves",
     R"html(<p class="muted" id="leaves-states">What the employee sees: the desktop application knows two states of a request, pending and approved. A declined request is no longer shown on the employee's computer, neither in their list of leaves nor in today's leaves, as if it had not been sent, and they may send it again. The application does not show the note: it is kept here, so tell the employee why yourself.</p>
{{#undo}}<form method="post" action="/leaves/undo" id="undo-form" class="undo"><input type="hidden" name="csrf" value="{{csrf}}"><input type="hidden" name="back" value="{{back}}">{{#undoIds}}<input type="hidden" name="leave.{{id}}" value="1">{{/undoIds}}<button type="submit" id="undo-button">Undo the approval</button><span class="muted">Possible for {{undoSeconds}} seconds after approving.</span></form>{{/undo}}
<form method="get" action="/leaves" class="filters" id="leaves-filter"><label>State <select name="status">{{#statuses}}<option value="{{value}}"{{#selected}} selected{{/selected}}>{{label}}</option>{{/statuses}}</select></label>
<label>Employee <select name="user"><option value="">Everyone</option>{{#employees}}<option value="{{id}}"{{#selected}} selected{{/selected}}>{{label}}</option>{{/employees}}</select></label>
<label>From <input type="date" name="from" value="{{from}}"></label><label>To <input type="date" name="to" value="{{to}}"></label><button type="submit">Show</button><a id="leaves-csv" href="/leaves.csv?{{query}}">Download CSV</a><a id="leave-categories" href="/leaves/categories">Categories and balances</a></form>
{{#showPending}}<h2>Pending</h2>
<p class="muted" id="pending-count">{{pendingTotal}} waiting{{#pendingPager}}, page {{page}} of {{pages}}{{/pendingPager}}. Whole days count working days; short leaves and late arrivals count hours, at the person's working day.</p>
{{#canApprove}}<form method="post" action="/leaves/approve-many" id="bulk-approve" class="bulk"><input type="hidden" name="csrf" value="{{csrf}}"><input type="hidden" name="back" value="{{back}}"><button type="submit" id="bulk-approve-button">Approve the selected requests</button><span class="muted">Each in the person's default category.</span></form>{{/canApprove}}
<div id="leaves-pending">{{#groups}}<section class="queue-group" aria-labelledby="group-{{key}}"><h3 id="group-{{key}}">{{title}}</h3><ol class="queue" data-testid="group-{{key}}">
{{#rows}}<li class="leave-card" id="pending-{{id}}" data-testid="pending-row-{{id}}"><div class="card-head">{{#canApprove}}<input type="checkbox" form="bulk-approve" name="leave.{{id}}" value="1" id="pick-{{id}}" data-testid="pick-{{id}}" aria-label="Select {{employee}}'s leave of {{days}}">{{/canApprove}}<strong>{{employee}}</strong><span>{{type}}</span><span data-testid="pending-days-{{id}}">{{days}}</span><span data-testid="pending-when-{{id}}">{{when}}</span></div>
<dl class="facts"><div><dt>Reason</dt><dd data-testid="pending-reason-{{id}}">{{reason}}</dd></div><div><dt>Takes</dt><dd data-testid="pending-cost-{{id}}">{{cost}}</dd></div>{{#category}}<div><dt>{{category}} {{year}}</dt><dd>{{#limited}}<span data-testid="balance-before-{{id}}">{{before}}</span> left before, <span data-testid="balance-after-{{id}}"{{#over}} class="over"{{/over}}>{{after}}</span> after{{/limited}}{{^limited}}no yearly limit: <span data-testid="balance-before-{{id}}">{{before}}</span> taken before, <span data-testid="balance-after-{{id}}">{{after}}</span> after{{/limited}}</dd></div>{{/category}}<div><dt>Overlaps</dt><dd>{{overlaps}}</dd></div><div><dt>Sent</dt><dd>{{sent}}</dd></div></dl>
{{#canApprove}}<div class="card-actions"><form method="post" action="/leaves/approve" data-testid="approve-{{id}}"><input type="hidden" name="csrf" value="{{csrf}}"><input type="hidden" name="back" value="{{back}}"><input type="hidden" name="leave" value="{{id}}"><label>Category <select name="category" data-testid="category-{{id}}">{{#categories}}<option value="{{id}}"{{#selected}} selected{{/selected}}>{{name}}</option>{{/categories}}</select></label><button type="submit" data-testid="approve-button-{{id}}" aria-label="Approve {{employee}}'s leave of {{days}}">Approve</button></form>
<form method="post" action="/leaves/decline" data-testid="decline-{{id}}"><input type="hidden" name="csrf" value="{{csrf}}"><input type="hidden" name="back" value="{{back}}"><input type="hidden" name="leave" value="{{id}}"><label>Note <input type="text" name="note" maxlength="500" required data-testid="decline-note-{{id}}"></label><button type="submit" data-testid="decline-button-{{id}}" aria-label="Decline {{employee}}'s leave of {{days}}">Decline</button></form></div>{{/canApprove}}</li>
{{/rows}}</ol></section>{{/groups}}{{^groups}}<p id="no-pending">No pending requests.</p>{{/groups}}</div>
{{#pendingPager}}<nav class="pager" aria-label="Pages of pending requests">{{#prev}}<a href="/leaves?{{prev}}" id="pending-prev">Previous requests</a>{{/prev}}<span>Page {{page}} of {{pages}}</span>{{#next}}<a href="/leaves?{{next}}" id="pending-next">More requests</a>{{/next}}</nav>{{/pendingPager}}
{{/showPending}}
<h2>History</h2>
<p class="muted" id="history-count">{{historyTotal}} decided{{#historyPager}}, page {{page}} of {{pages}}{{/historyPager}}.</p>
<div class="scroll" tabindex="0" role="region" aria-label="Request history"><table id="leaves-history"><thead><tr><th>Employee</th><th>Type</th><th>Days</th><th>Times</th><th>Reason</th><th>State</th><th>Category</th><th>Approved or declined by</th><th>Note</th><th>Sent</th></tr></thead><tbody>
{{#history}}<tr data-testid="leave-row-{{id}}"><td>{{employee}}</td><td>{{type}}</td><td>{{span}}</td><td>{{times}}</td><td data-testid="leave-reason-{{id}}">{{reason}}</td><td data-testid="leave-state-{{id}}">{{state}}</td><td data-testid="leave-category-{{id}}">{{category}}</td><td data-testid="leave-approval-{{id}}">{{approval}}</td><td data-testid="leave-note-{{id}}">{{note}}</td><td>{{sent}}</td></tr>
{{/history}}{{^history}}<tr><td colspan="10">No decided requests match.</td></tr>{{/history}}
</tbody></table></div>
{{#historyPager}}<nav class="pager" aria-label="Pages of the history">{{#prev}}<a href="/leaves?{{prev}}" id="history-prev">Newer</a>{{/prev}}<span>Page {{page}} of {{pages}}</span>{{#next}}<a href="/leaves?{{next}}" id="history-next">Older</a>{{/next}}</nav>{{/historyPager}}
)html"},
    {"leave-categories",
     R"html(<p class="muted">Each category has a yearly allowance in working days; an employee may have an allowance of their own, and a default category that their requests are approved in unless the approver chooses another. Short leaves and late arrivals take their hours, counted against the person's working day.</p>
<form method="get" action="/leaves/categories" class="filters" id="balances-year"><label>Year <input type="number" name="year" min="2000" max="2100" value="{{year}}"></label><button type="submit">Show</button><a href="/leaves">Back to leaves</a></form>
<h2>Categories</h2>
<div class="scroll" tabindex="0" role="region" aria-label="Leave categories"><table id="leave-categories-table"><thead><tr><th>Category</th><th>Allowance a year</th>{{#isAdmin}}<th>Change</th>{{/isAdmin}}</tr></thead><tbody>
{{#categories}}<tr data-testid="category-row-{{id}}"><td>{{name}}</td><td data-testid="category-allowance-{{id}}">{{allowanceText}}</td>{{#isAdmin}}<td><form method="post" action="/leaves/categories/allowance" class="inline"><input type="hidden" name="csrf" value="{{csrf}}"><input type="hidden" name="category" value="{{id}}"><label>Days for {{name}} <input type="number" name="allowance" min="0" max="366" value="{{allowance}}"></label><button type="submit" aria-label="Save the allowance of {{name}}">Save</button></form></td>{{/isAdmin}}</tr>
{{/categories}}</tbody></table></div>
{{#isAdmin}}<form method="post" action="/leaves/categories/add" class="filters" id="category-add"><input type="hidden" name="csrf" value="{{csrf}}"><label>New category <input type="text" name="name" maxlength="40" required></label><label>Days a year (empty: no limit) <input type="number" name="allowance" min="0" max="366"></label><button type="submit">Add the category</button></form>
<h2>An employee's own terms</h2>
<form method="post" action="/leaves/categories/employee" class="filters" id="employee-terms"><input type="hidden" name="csrf" value="{{csrf}}"><label>Employee <select name="user">{{#employees}}<option value="{{id}}">{{label}}</option>{{/employees}}</select></label><label>Category <select name="category">{{#categories}}<option value="{{id}}">{{name}}</option>{{/categories}}</select></label><label>Own allowance (empty: the company's) <input type="number" name="allowance" min="0" max="366"></label><label class="check"><input type="checkbox" name="default" value="1"> Their default category</label><button type="submit">Save the terms</button></form>{{/isAdmin}}
<h2>Balances {{year}}</h2>
<div class="scroll" tabindex="0" role="region" aria-label="Leave balances"><table id="leave-balances"><thead><tr><th>Employee</th><th>Default</th>{{#categories}}<th>{{name}}</th>{{/categories}}</tr></thead><tbody>
{{#rows}}<tr><th scope="row">{{name}}</th><td data-testid="default-category-{{id}}">{{default}}</td>{{#cells}}<td><span data-testid="balance-{{key}}">{{left}}</span>{{#own}} (own){{/own}}<br><span class="muted" data-testid="used-{{key}}">{{used}} taken</span></td>{{/cells}}</tr>
{{/rows}}{{^rows}}<tr><td colspan="2">No employees.</td></tr>{{/rows}}
</tbody></table></div>
)html"},
    {"screenshots",
     R"html(<form id="shots-form" method="get" action="/screenshots" class="filters"><label>Employee <select name="user">{{#employees}}<option value="{{id}}"{{#selected}} selected{{/selected}}>{{label}}</option>{{/employees}}</select></label>
<label>Day <input type="date" name="day" value="{{day}}"></label><button type="submit">Show</button>
{{#userId}}<a id="shots-prev" href="/screenshots?user={{userId}}&amp;day={{prev}}">Previous day</a><a id="shots-next" href="/screenshots?user={{userId}}&amp;day={{next}}">Next day</a>{{/userId}}</form>
{{#userId}}<p id="shots-summary">{{count}} on {{day}}. {{activity}}</p>
<p id="shots-locks-summary">{{lockSummary}}</p>{{#hasLocks}}<ul id="shots-locks">{{#locks}}<li>{{text}}</li>{{/locks}}</ul>{{/hasLocks}}
<div class="scroll" tabindex="0" role="region" aria-label="Screenshots by hour"><table id="shots-table" class="shots"><thead><tr><th>Hour</th><th>:00</th><th>:10</th><th>:20</th><th>:30</th><th>:40</th><th>:50</th></tr></thead><tbody>
{{#hours}}<tr data-testid="shots-hour-{{hour}}"><th>{{hour}}:00<br><span class="muted">{{hourCount}}</span><br><span class="muted" data-testid="shots-activity-{{hour}}">{{hourActivity}}</span></th>{{#slots}}<td>{{#shots}}<a href="/screenshot?id={{shotId}}">{{#thumb}}<img data-testid="shot-{{shotId}}" src="/screenshot?id={{shotId}}&amp;size=thumb" alt="Screenshot at {{time}}" loading="lazy">{{/thumb}}{{^thumb}}<span data-testid="shot-{{shotId}}" aria-label="Screenshot at {{time}}, no preview">No preview</span>{{/thumb}}</a><span class="time">{{time}}</span>{{/shots}}</td>{{/slots}}</tr>
{{/hours}}{{^hours}}<tr><td colspan="7">No screenshots on this day.</td></tr>{{/hours}}
</tbody></table></div>{{/userId}}
<p class="muted">Every look at someone's screenshots, thumbnails included, is written to the audit log.</p>
)html"},
    {"audit",
     R"html(<p class="muted">Every look at screenshots, every change made here, every export and every failed sign-in, newest first (the latest 1,000 that match).</p>
<form method="get" action="/audit" class="filters" id="audit-filter"><label>Who <select name="who"><option value="">Anyone</option>{{#whoOptions}}<option value="{{id}}"{{#selected}} selected{{/selected}}>{{label}}</option>{{/whoOptions}}</select></label>
<label>Whom <select name="whom"><option value="">Anyone</option>{{#whomOptions}}<option value="{{value}}"{{#selected}} selected{{/selected}}>{{label}}</option>{{/whomOptions}}</select></label>
<label>What <select name="what"><option value="">Everything</option>{{#whatOptions}}<option value="{{value}}"{{#selected}} selected{{/selected}}>{{label}}</option>{{/whatOptions}}</select></label><button type="submit">Show</button></form>
<div class="scroll" tabindex="0" role="region" aria-label="Audit log entries"><table id="audit-table"><thead><tr><th>When</th><th>Who</th><th>Whom</th><th>What</th><th>Day</th></tr></thead><tbody>
{{#rows}}<tr data-testid="audit-row-{{id}}"><td>{{at}}</td><td>{{viewer}}</td><td>{{employee}}</td><td>{{what}}</td><td>{{day}}</td></tr>
{{/rows}}{{^rows}}<tr><td colspan="5">Nothing matches.</td></tr>{{/rows}}
</tbody></table></div>
)html"},
    {"employees",
     R"html(<div class="scroll" tabindex="0" role="region" aria-label="Employees"><table id="employees-table"><thead><tr><th>Employee</th><th>Team</th><th>State</th><th>Schedule</th><th>Screenshots every</th><th>Computer</th><th>App version</th><th>Unique ID</th><th>E-mail on decisions</th></tr></thead><tbody>
{{#rows}}<tr data-testid="employee-row-{{id}}"><td>{{name}}<br><span class="muted">{{email}} (id {{id}})</span><br><a data-testid="edit-{{id}}" href="/employees/edit?user={{id}}" aria-label="Edit {{name}}">Edit</a></td>
<td><span data-testid="department-{{id}}">{{department}}</span><br><span class="muted">Manager: <span data-testid="manager-{{id}}">{{manager}}</span></span></td>
<td><span data-testid="employee-state-{{id}}">{{state}}</span><form method="post" action="/employees/active" class="inline"><input type="hidden" name="csrf" value="{{csrf}}"><input type="hidden" name="user" value="{{id}}"><input type="hidden" name="active" value="{{activeValue}}"><button type="submit" data-testid="active-{{id}}" aria-label="{{activeLabel}} {{name}}">{{activeLabel}}</button></form></td>
<td><form method="post" action="/employees/schedule" class="inline"><input type="hidden" name="csrf" value="{{csrf}}"><input type="hidden" name="user" value="{{id}}"><input type="time" name="from" value="{{from}}" aria-label="{{name}}'s schedule from"><input type="time" name="to" value="{{to}}" aria-label="{{name}}'s schedule to"><button type="submit" aria-label="Save {{name}}'s schedule">Save</button> <a href="/employees/week?user={{id}}" data-testid="week-{{id}}" aria-label="{{name}}'s week: rest days and hours per weekday">Week</a></form></td>
<td><form method="post" action="/employees/frequency" class="inline"><input type="hidden" name="csrf" value="{{csrf}}"><input type="hidden" name="user" value="{{id}}"><input type="number" name="minutes" min="1" max="1440" step="any" value="{{frequency}}" aria-label="Minutes between {{name}}'s screenshots"> min <button type="submit" aria-label="Save {{name}}'s screenshot interval">Save</button></form></td>
<td><span data-testid="device-{{id}}">{{device}}</span>{{#bound}} <a data-testid="release-{{id}}" href="/employees/release?user={{id}}" aria-label="Release {{name}}'s computer">Release</a>{{/bound}}</td>
<td data-testid="version-{{id}}">{{version}}</td>
<td><form method="post" action="/employees/unique-id" class="inline"><input type="hidden" name="csrf" value="{{csrf}}"><input type="hidden" name="user" value="{{id}}"><button type="submit" data-testid="unique-id-{{id}}" aria-label="New unique ID for {{name}}">New unique ID</button></form></td>
<td><span data-testid="mail-{{id}}">{{mailState}}</span><form method="post" action="/employees/mail" class="inline"><input type="hidden" name="csrf" value="{{csrf}}"><input type="hidden" name="user" value="{{id}}"><input type="hidden" name="on" value="{{mailValue}}"><button type="submit" data-testid="mail-toggle-{{id}}" aria-label="{{mailLabel}} e-mail to {{name}}">{{mailLabel}}</button></form></td></tr>
{{/rows}}{{^rows}}<tr><td colspan="9">No employees yet.</td></tr>{{/rows}}
</tbody></table></div>
<p class="muted">A console user who is not an admin sees the employees whose manager they are; employees with no manager are seen by admins only. A deactivated employee is signed out and cannot sign in; their records stay.</p>
<h2>Add an employee</h2>
<form id="employee-add-form" class="card" method="post" action="/employees/add"><input type="hidden" name="csrf" value="{{csrf}}">
<label>Name <input type="text" name="name" maxlength="200" required></label>
<label>Email <input type="email" name="email" maxlength="200" required></label>
<label>Department <input type="text" name="department" maxlength="100" list="departments"></label>
<label>Manager <select name="manager"><option value="">none (admins only)</option>{{#managers}}<option value="{{id}}">{{label}}</option>{{/managers}}</select></label>
<datalist id="departments">{{#departments}}<option value="{{name}}"></option>{{/departments}}</datalist>
<button type="submit" id="employee-add-submit">Add</button></form>
)html"},
    {"employee-edit",
     R"html(<form id="employee-edit-form" class="card" method="post" action="/employees/edit"><input type="hidden" name="csrf" value="{{csrf}}"><input type="hidden" name="user" value="{{id}}">
<label>Name <input type="text" name="name" maxlength="200" value="{{name}}" required></label>
<label>Email <input type="email" name="email" maxlength="200" value="{{email}}" required></label>
<label>Department <input type="text" name="department" maxlength="100" value="{{department}}" list="departments"></label>
<label>Manager <select name="manager"><option value=""{{#noManager}} selected{{/noManager}}>none (admins only)</option>{{#managers}}<option value="{{id}}"{{#selected}} selected{{/selected}}>{{label}}</option>{{/managers}}</select></label>
<datalist id="departments">{{#departments}}<option value="{{name}}"></option>{{/departments}}</datalist>
<button type="submit" id="employee-edit-submit">Save</button> <a href="/employees">Cancel</a></form>
)html"},
    {"account",
     R"html(<p>Your team (the employees whose manager you are): <span data-testid="team-size">{{team}}</span>.</p>
<form id="account-mail-form" class="card" method="post" action="/account/mail"><input type="hidden" name="csrf" value="{{csrf}}">
{{#canApprove}}<label class="check"><input type="checkbox" name="requests" data-testid="mail-requests"{{#mailRequests}} checked{{/mailRequests}}> E-mail me each new leave request of my team</label>{{/canApprove}}
<label class="check"><input type="checkbox" name="digest" data-testid="mail-digest"{{#mailDigest}} checked{{/mailDigest}}> E-mail me a morning digest of my team (late, absent, on leave, pending requests)</label>
<button type="submit" id="account-mail-submit">Save</button></form>
)html"},
    {"week",
     R"html(<p><a href="/employees">Back to the employees</a> <a href="/holidays">Holidays and the company's week</a></p>
<h2>Usual hours</h2>
{{#usualError}}<p class="error" id="usual-error" data-testid="usual-error" role="alert">{{usualError}}</p>{{/usualError}}
<form method="post" action="/employees/schedule" class="inline" id="usual-form"><input type="hidden" name="csrf" value="{{csrf}}"><input type="hidden" name="user" value="{{id}}"><input type="hidden" name="back" value="week"><label>From <input type="time" name="from" value="{{from}}" id="usual-from"></label><label>To <input type="time" name="to" value="{{to}}" id="usual-to"></label><button type="submit" id="usual-save">Save the usual hours</button></form>
<p class="muted">An end before the start ends the next day: 22:00 to 06:00 is a night shift.</p>
<h2>Each weekday</h2>
{{#weekError}}<p class="error" id="week-error" data-testid="week-error" role="alert">{{weekError}}</p>{{/weekError}}
<form method="post" action="/employees/week" id="week-form"><input type="hidden" name="csrf" value="{{csrf}}"><input type="hidden" name="user" value="{{id}}">
<div class="scroll" tabindex="0" role="region" aria-label="{{name}}'s weekdays"><table id="week-table"><thead><tr><th>Weekday</th><th>Follows</th><th>From</th><th>To</th></tr></thead><tbody>
{{#days}}<tr data-testid="week-row-{{wd}}"><th>{{name}}</th><td><select name="mode{{wd}}" aria-label="{{name}}" data-testid="week-mode-{{wd}}"><option value="company"{{#company}} selected{{/company}}>The company's week ({{companyText}})</option><option value="works"{{#works}} selected{{/works}}>Works these hours</option><option value="rest"{{#rest}} selected{{/rest}}>Rest day</option></select></td><td><input type="time" name="from{{wd}}" value="{{from}}" aria-label="{{name}} from" data-testid="week-from-{{wd}}"></td><td><input type="time" name="to{{wd}}" value="{{to}}" aria-label="{{name}} to" data-testid="week-to-{{wd}}"></td></tr>
{{/days}}</tbody></table></div>
<p><button type="submit" id="week-save">Save the week</button></p></form>
)html"},
    {"holidays",
     R"html(<h2>Working week</h2>
<form method="post" action="/holidays/week" id="company-week"><input type="hidden" name="csrf" value="{{csrf}}">
<fieldset class="weekdays"><legend>Rest days of the company</legend>{{#week}}<label class="check"><input type="checkbox" name="rest{{wd}}" value="1"{{#rest}} checked{{/rest}} data-testid="rest-{{wd}}"> {{name}}</label>{{/week}}</fieldset>
<label>Grace before "Late", in minutes <input type="number" name="grace" min="0" max="240" value="{{grace}}" id="grace"></label>
<p class="muted">The desktop application asks for a reason for a late office-in 16 minutes after the start of the shift, or after the grace when it is longer. On a rest day or a holiday it asks no reason at all, and the hours count as overtime.</p>
<button type="submit" id="company-week-save">Save the working week</button></form>
<h2>Public holidays of {{year}}</h2>
<p><a id="holidays-prev" href="/holidays?year={{prevYear}}">{{prevYear}}</a> <a id="holidays-next" href="/holidays?year={{nextYear}}">{{nextYear}}</a></p>
<div class="scroll" tabindex="0" role="region" aria-label="Public holidays of {{year}}"><table id="holidays-table"><thead><tr><th>Day</th><th>Weekday</th><th>Name</th><th></th></tr></thead><tbody>
{{#holidays}}<tr data-testid="holiday-{{day}}"><td>{{day}}</td><td>{{weekday}}</td><td data-testid="holiday-name-{{day}}">{{name}}</td><td><form method="post" action="/holidays/remove" class="inline"><input type="hidden" name="csrf" value="{{csrf}}"><input type="hidden" name="day" value="{{day}}"><button type="submit" aria-label="Remove the holiday of {{day}}, {{name}}">Remove</button></form></td></tr>
{{/holidays}}{{^holidays}}<tr><td colspan="4">No holidays in {{year}}.</td></tr>{{/holidays}}
</tbody></table></div>
<h2>Add a holiday</h2>
<form method="post" action="/holidays/add" class="filters" id="holiday-add"><input type="hidden" name="csrf" value="{{csrf}}"><label>Day <input type="date" name="day" required id="holiday-day"></label><label>Name <input type="text" name="name" maxlength="200" required id="holiday-name"></label><button type="submit" id="holiday-add-submit">Add</button></form>
<h2>Import an iCalendar file</h2>
{{#importError}}<p class="error" id="import-error" data-testid="import-error" role="alert">{{importError}}</p>{{/importError}}
<form method="post" action="/holidays/import" enctype="multipart/form-data" class="filters" id="holiday-import"><input type="hidden" name="csrf" value="{{csrf}}"><label>Calendar file (.ics) <input type="file" name="file" accept=".ics,text/calendar" required id="holiday-file"></label><button type="submit" id="holiday-import-submit">Import</button></form>
<p class="muted">Each event's first day (DTSTART) and name (SUMMARY) are read; an event of several days marks each of them. A holiday already listed on a day gets the file's name.</p>
)html"},
    {"release",
     R"html(<p>Release the computer of {{name}} ({{email}})? The employee's sessions end, and the next sign-in with their unique ID binds whichever computer it comes from.</p>
<form id="release-form" method="post" action="/employees/release"><input type="hidden" name="csrf" value="{{csrf}}"><input type="hidden" name="user" value="{{id}}"><button type="submit" id="release-confirm">Release the computer</button> <a href="/employees">Cancel</a></form>
)html"},
    {"uniqueid", R"html(<p>The new unique ID of {{name}} ({{email}}) is <code id="new-unique-id">{{uniqueId}}</code></p>
<p>It is shown only this once: hand it to the employee now.{{^added}} The old ID no longer signs in, and the employee's sessions have ended.{{/added}}</p><p><a href="/employees">Back to the employees</a></p>
)html"},
    {"users",
     R"html(<div class="scroll" tabindex="0" role="region" aria-label="Console users"><table id="users-table"><thead><tr><th>Email</th><th>Role</th><th>State</th><th></th></tr></thead><tbody>
{{#rows}}<tr data-testid="user-row-{{id}}"><td>{{email}}</td>
<td>{{#editable}}<form method="post" action="/users/role" class="inline"><input type="hidden" name="csrf" value="{{csrf}}"><input type="hidden" name="user" value="{{id}}"><select name="role" aria-label="Role of {{email}}">{{#roles}}<option value="{{value}}"{{#selected}} selected{{/selected}}>{{value}}</option>{{/roles}}</select><button type="submit" aria-label="Change the role of {{email}}">Change</button></form>{{/editable}}{{^editable}}{{role}}{{/editable}}</td>
<td data-testid="user-state-{{id}}">{{state}}</td>
<td>{{#editable}}<form method="post" action="/users/disable" class="inline"><input type="hidden" name="csrf" value="{{csrf}}"><input type="hidden" name="user" value="{{id}}"><input type="hidden" name="active" value="{{toggleValue}}"><button type="submit" data-testid="user-toggle-{{id}}" aria-label="{{toggleLabel}} {{email}}">{{toggleLabel}}</button></form>{{/editable}}</td></tr>
{{/rows}}
</tbody></table></div>
<h2>Add a console user</h2>
<form id="user-add-form" class="card" method="post" action="/users/add"><input type="hidden" name="csrf" value="{{csrf}}">
<label>Email <input type="email" name="email" maxlength="200" required></label>
<label>Role <select name="role"><option value="viewer">viewer</option><option value="approver">approver</option><option value="admin">admin</option></select></label>
<label>Password <input type="password" name="password" minlength="10" maxlength="256" autocomplete="new-password" required></label>
<button type="submit" id="user-add-submit">Add</button></form>
)html"},
};

} // namespace

std::string renderPage(const std::string &name, const Data &data)
{
    const auto page = kPages.find(name);
    if (page == kPages.end())
        throw std::logic_error("no console page " + name);
    kainjow::mustache::mustache layout{std::string(kLayout)};
    if (!layout.is_valid())
        throw std::logic_error("console layout: " + layout.error_message());
    Data all = data;
    const std::string body = page->second;
    all.set(name + "Current", true);
    all.set("content", kainjow::mustache::partial([body] { return body; }));
    auto html = layout.render(all);
    if (!layout.is_valid())
        throw std::logic_error("console page " + name + ": " + layout.error_message());
    return html;
}

const char *const kStyleSheet =
    R"css(:root{--ink:#1d2430;--muted:#5b6472;--line:#d8dde5;--accent:#ff7a6c;--alert:#b42318;--ok:#1f7a3f;--warn:#a05a00;--focus:#1a56db}
*{box-sizing:border-box}
body{margin:0;font:15px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;color:var(--ink);background:#f6f7f9}
header{display:flex;flex-wrap:wrap;gap:.5rem 1rem;align-items:center;justify-content:space-between;padding:.6rem 1rem;background:#fff;border-bottom:1px solid var(--line)}
nav{display:flex;flex-wrap:wrap;gap:.25rem .9rem}
nav a{color:var(--ink);text-decoration:none;font-weight:600}
nav a:hover{text-decoration:underline}
nav a[aria-current=page]{text-decoration:underline;text-decoration-color:var(--accent);text-decoration-thickness:3px;text-underline-offset:.3em}
.skip{position:absolute;left:.5rem;top:-4rem;z-index:10;padding:.5rem .8rem;background:#fff;color:var(--ink);border:2px solid var(--ink);border-radius:5px;font-weight:600}
.skip:focus{top:.5rem}
main:focus{outline:none}
:focus-visible{outline:3px solid var(--focus);outline-offset:2px}
main{padding:1rem;max-width:1400px;margin:0 auto}
h1{font-size:1.4rem;margin:.2rem 0 .8rem}
h2{font-size:1.1rem;margin:1.2rem 0 .5rem}
.muted{color:var(--muted);font-size:.9em}
.notice{background:#e9f6ee;border:1px solid #b7e0c5;padding:.5rem .8rem;border-radius:6px}
.error{background:#fdeceb;border:1px solid #f4b9b3;padding:.5rem .8rem;border-radius:6px}
.scroll{overflow-x:auto;background:#fff;border:1px solid var(--line);border-radius:6px}
table{border-collapse:collapse;width:100%}
th,td{padding:.4rem .55rem;border-bottom:1px solid var(--line);text-align:left;vertical-align:top}
thead th{background:#eef1f5;font-size:.85em;white-space:nowrap}
.grid td,.grid th{white-space:nowrap;text-align:center;font-size:.85em}
.grid tbody th{text-align:left}
.grid a{color:inherit;text-decoration:none;display:block;min-width:2.6em}
.grid .name{position:sticky;left:0;z-index:1;background:#fff;text-align:left;min-width:9rem;max-width:14rem;white-space:normal;overflow-wrap:anywhere;box-shadow:1px 0 0 var(--line)}
.grid thead .name{background:#eef1f5;z-index:2}
.grid .rest{background:#f1f3f6}
.grid .wd{display:block;font-weight:400;color:var(--muted)}
.grid .hours{display:block}
.flags{display:flex;gap:1px;justify-content:center}
.flag{display:inline-block;min-width:1.2em;padding:0 .15em;border-radius:3px;font-size:.8em;font-weight:600;text-decoration:none;line-height:1.3}
.flag.late{background:#fff4e0;color:#7a4100}.flag.leave{background:#e8f0ff;color:#1d3f8a}.flag.pending{background:#f3ecff;color:#4b2a86}
.flag.auto{background:#fdeceb;color:var(--alert)}.flag.corrected{background:#e9f6ee;color:#14532d}.flag.in{background:#e9f6ee;color:#14532d}
td.auto{color:var(--alert);font-weight:600}
form.correction input[type=text]{width:12rem}
#record-add-form{margin-top:1rem}
.late{background:#fff4e0}.leave{background:#e8f0ff}.pending{background:#f3ecff}
.state{white-space:nowrap}.state.in{color:var(--ok);font-weight:600}.state.absent{color:var(--alert);font-weight:600}
.state.absent::before{content:"";display:inline-block;width:.6em;height:.6em;margin-right:.35em;border-radius:50%;background:var(--accent)}
.refresh button{padding:.15rem .5rem;font-size:.95em}
.filters{display:flex;flex-wrap:wrap;gap:.5rem 1rem;align-items:end;margin-bottom:.8rem}
.filters a{align-self:center}
form.inline{display:flex;flex-wrap:wrap;gap:.3rem;align-items:center;margin:0}
.card{display:flex;flex-direction:column;gap:.7rem;max-width:24rem;background:#fff;padding:1rem;border:1px solid var(--line);border-radius:6px}
label{display:flex;flex-direction:column;gap:.2rem;font-size:.9em}
input,select,button{font:inherit;padding:.35rem .5rem;border:1px solid var(--line);border-radius:5px;background:#fff}
label,input,select{max-width:100%}
button{background:var(--ink);color:#fff;border-color:var(--ink);cursor:pointer}
button:hover{background:#333d4d}
#signout-form{display:flex;gap:.6rem;align-items:center}
.shots td{min-width:9rem}
.shots img{display:block;width:100%;max-width:160px;height:auto;border:1px solid var(--line);border-radius:3px}
.time{font-size:.75em;color:var(--muted)}
code{font-size:1.2em;background:#fff;padding:.2rem .4rem;border:1px solid var(--line);border-radius:4px}
.queue{list-style:none;margin:0;padding:0;display:flex;flex-direction:column;gap:.5rem}
.queue-group h3{font-size:1rem;margin:.8rem 0 .4rem}
.leave-card{background:#fff;border:1px solid var(--line);border-radius:6px;padding:.6rem .8rem;display:flex;flex-wrap:wrap;gap:.4rem 1.2rem;align-items:flex-start}
.card-head{display:flex;flex-wrap:wrap;gap:.2rem .6rem;align-items:center;flex:1 1 16rem;min-width:0}
.card-head input{width:1.2rem;height:1.2rem}
.facts{display:flex;flex-wrap:wrap;gap:.2rem 1rem;margin:0;flex:3 1 24rem;min-width:0;font-size:.9em}
.facts div{min-width:0;overflow-wrap:anywhere}
.facts dt{color:var(--muted);font-size:.85em}
.facts dd{margin:0}
.over{color:var(--alert);font-weight:600}
.card-actions{display:flex;flex-wrap:wrap;gap:.5rem 1rem;align-items:end;flex:1 1 18rem;min-width:0}
.card-actions form{display:flex;flex-wrap:wrap;gap:.3rem;align-items:end;margin:0;min-width:0}
.bulk,.undo{display:flex;flex-wrap:wrap;gap:.4rem .8rem;align-items:center;margin:.3rem 0 .6rem}
.pager{display:flex;gap:1rem;align-items:center;margin:.6rem 0}
label.check{flex-direction:row;align-items:center}
.holiday{background:#e8f0ff;border:1px solid #b9cdf5;padding:.5rem .8rem;border-radius:6px}
.counts{display:flex;flex-wrap:wrap;gap:.4rem;margin:.6rem 0}
.counts a{display:inline-flex;gap:.35rem;align-items:baseline;padding:.35rem .7rem;border:1px solid var(--line);border-radius:999px;background:#fff;color:var(--ink);text-decoration:none}
.counts a[aria-current=true]{border-color:var(--ink);box-shadow:inset 0 0 0 1px var(--ink);font-weight:600}
.state.due,.state.off{color:var(--muted)}
#today-table tr.team th{background:#eef1f5;font-size:.95em}
.pending-request{margin-top:.35rem;padding:.35rem .5rem;border-left:3px solid #7a5af5;background:#f3ecff;display:flex;flex-direction:column;gap:.3rem}
fieldset.weekdays{display:flex;flex-wrap:wrap;gap:.4rem 1rem;border:1px solid var(--line);border-radius:6px;background:#fff;margin:0 0 .6rem}
#company-week{display:flex;flex-direction:column;gap:.6rem;max-width:40rem}
@media (max-width:600px){main{padding:.6rem}th,td{padding:.3rem .4rem}h1{font-size:1.2rem}
.grid .name{min-width:6rem;max-width:8rem}
.today-list{overflow:visible;border:0;background:transparent}
#today-table,#today-table tbody,#today-table tr,#today-table td{display:block;width:100%}
#today-table thead{position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0 0 0 0);white-space:nowrap}
#today-table tr{background:#fff;border:1px solid var(--line);border-radius:8px;margin:0 0 .6rem;padding:.5rem .7rem}
#today-table td{border:0;padding:.1rem 0}
#today-table td.who .name{font-weight:600}
#today-table td[data-label]::before{content:attr(data-label) ": ";color:var(--muted);font-size:.85em}
#today-table td.short{display:inline-block;width:auto;margin-right:1.2rem}
#today-table td:empty,#today-table td.none{display:none}
#today-table td.late-mark{color:var(--warn);font-weight:600}
#today-table tr.team{background:transparent;border:0;padding:.4rem 0 .1rem;margin:0}
#today-table tr.team th{display:block;border-radius:6px}}
)css";

const char *const kTodayScript =
    R"js(// Today's board: fetch the page again every minute, unless a form is being filled in or the
// refresh is paused here; the pause is remembered by this browser until it is resumed.
(function () {
  var key = 'presentia.today.refreshPaused';
  var toggle = document.getElementById('refresh-toggle');
  var state = document.getElementById('refresh-state');
  var timer = null;
  var paused = false;
  try { paused = window.localStorage.getItem(key) === '1'; } catch (e) {}
  function tick() {
    var active = document.activeElement;
    if (!active || (active.tagName !== 'INPUT' && active.tagName !== 'SELECT')) {
      window.location.reload();
    }
  }
  function apply() {
    if (timer !== null) {
      clearInterval(timer);
      timer = null;
    }
    if (!paused) {
      timer = setInterval(tick, 60000);
    }
    var said = paused ? 'The refresh is paused.' : 'The page refreshes every minute.';
    // The line is a live region: it changes only when the state does, so an ordinary load announces nothing.
    if (state && state.textContent !== said) {
      state.textContent = said;
    }
    if (toggle) {
      toggle.textContent = paused ? 'Resume the refresh' : 'Pause the refresh';
      toggle.hidden = false;
    }
  }
  if (toggle) {
    toggle.addEventListener('click', function () {
      paused = !paused;
      try {
        if (paused) {
          window.localStorage.setItem(key, '1');
        } else {
          window.localStorage.removeItem(key);
        }
      } catch (e) {}
      apply();
    });
  }
  apply();
})();
)js";

} // namespace presentia::server::console
