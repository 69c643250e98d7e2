// The topology column, the content column that holds both frames, and the action bar.
'use strict';

function renderFlow() {
  var col = document.getElementById('flowCol');
  if (!col) return;
  var node = function (kind, icon, title, sub) {
    return '<div class="flow-node ' + kind + '"><div class="flow-icon">' + icon + '</div>' +
      '<div class="flow-title">' + title + '</div>' +
      (sub ? '<div class="flow-sub">' + esc(sub) + '</div>' : '') + '</div>';
  };
  var line = '<div class="flow-line"></div>';
  col.innerHTML =
    node('internet', '🌐', '互联网') + line +
    node('cloud', '☁️', '云防火墙') + line +
    node('host', '🛡️', '主机防火墙', '拦截 ' + OPS.firewall.totalToday + ' 次') + line +
    node('proxy', '⚙️', '反向代理', 'OpenResty') + line +
    node('app', '🖥️', '应用服务');
}

function renderContent() {
  var col = document.getElementById('contentCol');
  if (!col) return;
  col.innerHTML = renderFirewallFrame() + renderProxyFrame();
  wire(col);
}

function renderActionBar() {
  var bar = document.getElementById('actionBar');
  if (bar) bar.innerHTML = '';
}

function redraw() {
  renderFlow();
  renderContent();
}
