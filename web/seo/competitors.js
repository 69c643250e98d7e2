// The competitor sample for a site address, with a fixed radar chart.
var Competitors = {
  competitorData: null,
  AXES: ['图片优化', 'Meta标签', '结构化数据', '加载速度', '移动适配'],
  COMPETITOR_VALUES: [80, 75, 60, 70, 65],
  OWN_VALUES: [50, 60, 30, 55, 70],

  render: function () {
    var container = document.getElementById('tab-competitors');
    if (!container) return;
    container.innerHTML = '<div class="panel"><h3 class="panel-title">竞品分析</h3>' +
      '<div class="input-row"><label class="field-label" for="competitor-url">站点URL</label>' +
      '<input class="input" id="competitor-url" placeholder="例如: https://www.example.com">' +
      '<button class="btn btn-primary" id="btn-competitors" data-action="analyze">分析竞品</button>' +
      '</div></div><div id="competitor-result"></div>';
    PageActions.wire(container, this);
    if (this.competitorData) this.showResult(this.competitorData);
  },

  analyze: function () {
    var self = this;
    var input = document.getElementById('competitor-url');
    var button = document.getElementById('btn-competitors');
    var url = input ? input.value.trim() : '';
    if (!url) {
      alert('请输入站点URL');
      return;
    }
    var result = document.getElementById('competitor-result');
    result.innerHTML = '<div class="panel text-secondary">正在分析竞品...</div>';
    button.disabled = true;
    return API.analyzeCompetitors(url).then(function (data) {
      self.competitorData = data;
      self.showResult(data);
    }, function (error) {
      result.innerHTML = '<div class="panel text-danger">分析失败: ' + App.esc(error.message) +
        '</div>';
    }).then(function () {
      button.disabled = false;
    });
  },

  showResult: function (data) {
    var result = document.getElementById('competitor-result');
    if (!result) return;
    var competitors = (data && data.competitors) || [];
    if (!competitors.length) {
      result.innerHTML = '<div class="panel empty-state">无竞品数据</div>';
      return;
    }
    var yes = function (flag) { return flag ? '是' : '否'; };
    var html = '<div class="competitor-grid">';
    competitors.forEach(function (item) {
      html += '<div class="panel competitor-card"><h4>' + (App.esc(item.domain) || '未知') +
        '</h4><div>相似度: ' + App.esc(item.similarity) + '%</div>' +
        '<div>标题: ' + App.esc(item.title) + '</div>' +
        '<div>WebP: ' + yes(item.has_webp) + ' · Alt: ' + yes(item.has_alt) + '</div>' +
        '<div>结构化数据: ' + yes(item.has_structured_data) + '</div>' +
        '<div>加载速度: ' + App.esc(item.load_speed) + '</div>' +
        '<div class="small text-secondary">' + App.esc(item.summary) + '</div></div>';
    });
    html += '</div><div class="panel"><h3 class="panel-title">能力对比</h3>' +
      '<canvas id="radar-chart" width="350" height="350"></canvas>' +
      '<div class="legend"><span class="legend-competitor">■ 竞品</span>' +
      '<span class="legend-own">■ 本站</span></div></div>';
    result.innerHTML = html;
    this.drawRadar(document.getElementById('radar-chart'));
  },

  drawRadar: function (canvas) {
    var context = canvas.getContext('2d');
    var centre = 175;
    var radius = 130;
    var axes = this.AXES;
    var point = function (index, value) {
      var angle = -Math.PI / 2 + index * 2 * Math.PI / axes.length;
      return [centre + Math.cos(angle) * radius * value / 100,
        centre + Math.sin(angle) * radius * value / 100];
    };
    var polygon = function (values) {
      context.beginPath();
      values.forEach(function (value, index) {
        var p = point(index, value);
        if (index === 0) context.moveTo(p[0], p[1]); else context.lineTo(p[0], p[1]);
      });
      context.closePath();
    };
    context.clearRect(0, 0, canvas.width, canvas.height);
    context.strokeStyle = '#e2e8f0';
    for (var ring = 1; ring <= 4; ring++) {
      polygon(axes.map(function () { return ring * 25; }));
      context.stroke();
    }
    context.fillStyle = '#64748b';
    context.font = '12px sans-serif';
    context.textAlign = 'center';
    context.textBaseline = 'middle';
    axes.forEach(function (label, index) {
      var angle = -Math.PI / 2 + index * 2 * Math.PI / axes.length;
      context.fillText(label, centre + Math.cos(angle) * (radius + 20),
        centre + Math.sin(angle) * (radius + 20));
    });
    var series = [[this.COMPETITOR_VALUES, '#1a73e8', 'rgba(26,115,232,0.15)'],
      [this.OWN_VALUES, '#ea4335', 'rgba(234,67,53,0.15)']];
    series.forEach(function (each) {
      polygon(each[0]);
      context.fillStyle = each[2];
      context.fill();
      context.strokeStyle = each[1];
      context.lineWidth = 2;
      context.stroke();
    });
  }
};
