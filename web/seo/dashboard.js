// The analysis modules' shared services and the dashboard with fixed figures and the
// operation log. No sidebar entry leads here.

// A CSS class for a page score: good from 80, medium from 60, else poor.
App.scoreClass = function (score) {
  var value = Number(score) || 0;
  if (value >= 80) return 'good';
  return value >= 60 ? 'medium' : 'poor';
};

// Whole numbers as they are, others with one decimal.
App.fmtNum = function (value) {
  var number = Number(value);
  if (isNaN(number)) return '';
  return Number.isInteger(number) ? String(number) : number.toFixed(1);
};

// The analysis commands the modules send.
var API = {
  analyzeCompetitors: function (url) {
    return hostInvoke('analyze_competitors', { siteUrl: url });
  },
  updateSuggestionStatus: function (id, status) {
    return hostInvoke('update_suggestion_status', { suggestionId: id, status: status });
  }
};

var Dashboard = {
  lastResult: null,

  statCard: function (value, label, trend, trendClass) {
    return '<div class="stat-card"><div class="stat-value">' + App.esc(value) + '</div>' +
      '<div class="stat-label">' + App.esc(label) + '</div>' +
      '<div class="stat-trend ' + trendClass + '">' + App.esc(trend) + '</div></div>';
  },

  actionCard: function (icon, title, description, target) {
    return '<div class="action-card"' + (target ? ' data-action="open" data-target="' +
      App.esc(target) + '"' : '') + '><div class="action-icon">' + icon + '</div>' +
      '<div class="action-title">' + App.esc(title) + '</div>' +
      '<div class="small text-secondary">' + description + '</div></div>';
  },

  // The operation-log table of the dashboard and the history page.
  logTable: function (logs) {
    var html = '<table class="data-table"><thead><tr><th>操作时间</th><th>操作类型</th>' +
      '<th>操作内容</th><th>状态</th><th>操作人</th></tr></thead><tbody>';
    (logs || []).forEach(function (log) {
      var done = log.status === 'success';
      html += '<tr><td>' + App.esc(log.time) + '</td><td>' + App.esc(log.type) + '</td><td>' +
        App.esc(log.content) + '</td><td><span class="tag ' +
        (done ? 'tag-success' : 'tag-warning') + '">' + (done ? '成功' : '待处理') +
        '</span></td><td>' + App.esc(log.user) + '</td></tr>';
    });
    return html + '</tbody></table>';
  },

  render: function (container) {
    container.innerHTML = '<div class="stat-row">' +
      this.statCard('24', '账号总数', '↑12.5%较上月', 'up') +
      this.statCard('18', '今日发帖', '↑8.2%较昨日', 'up') +
      this.statCard('128', 'AI调用次数', '↑23.4%较昨日', 'up') +
      this.statCard('2', '监控告警', '↓60.0%较昨日', 'down') + '</div>' +
      '<div class="panel"><div class="panel-head"><h3 class="panel-title">快捷功能</h3>' +
      '<span class="text-secondary">快速访问常用功能</span></div><div class="action-grid">' +
      this.actionCard('🔑', '关键词配置', '管理宣传关键词库<br>优化AI生成方向', 'keywords') +
      this.actionCard('📝', '辅助注册', 'AI自动辅助完成平台<br>账号注册流程', 'accounts') +
      this.actionCard('📤', '辅助发帖', 'AI辅助生成内容，<br>一键发布到多平台', 'publish') +
      this.actionCard('⏱', '定时监控', '设置监控规则，自动<br>巡检账号状态', null) +
      '</div></div>' +
      '<div class="panel"><h3 class="panel-title">最近操作记录</h3>' +
      this.logTable(STATE.logs) + '</div>';
    PageActions.wire(container, this);
  },

  open: function (node) {
    App.navTo(node.dataset.target);
  }
};
